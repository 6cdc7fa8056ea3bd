#include "brenik/vault/parser.h"

#include <algorithm>
#include <stdexcept>

#include "ascii.h"
#include "brenik/html/document.h"
#include "brenik/unicode.h"
#include "brenik/vault/text.h"
#include "vault/body_markers.h"
#include "vault/body_parts.h"

namespace brenik::vault {
namespace {

using detail::BodyMarkers;
using detail::find_body_markers;
using detail::find_body_parts;
using detail::forget_body_parts;
using detail::remember_body_parts;

constexpr std::string_view kPrefix = "brenik:";

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Offset just past the '>' that ends a start tag whose attributes begin at
// `pos`, skipping '>' inside quoted attribute values as the tokenizer does;
// npos when the tag never ends.
std::size_t end_of_start_tag(std::string_view s, std::size_t pos) {
  enum class State { BeforeName, Name, AfterName, BeforeValue, Unquoted } state = State::BeforeName;
  for (std::size_t i = pos; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '>') return i + 1;
    switch (state) {
      case State::BeforeName:
        if (!is_html_space(c) && c != '/') state = State::Name;
        break;
      case State::Name:
        if (is_html_space(c)) state = State::AfterName;
        else if (c == '/') state = State::BeforeName;
        else if (c == '=') state = State::BeforeValue;
        break;
      case State::AfterName:
        if (c == '/') state = State::BeforeName;
        else if (c == '=') state = State::BeforeValue;
        else if (!is_html_space(c)) state = State::Name;
        break;
      case State::BeforeValue:
        if (c == '"' || c == '\'') {
          i = s.find(c, i + 1);
          if (i == std::string_view::npos) return i;
          state = State::BeforeName;
        } else if (!is_html_space(c)) {
          state = State::Unquoted;
        }
        break;
      case State::Unquoted:
        if (is_html_space(c)) state = State::BeforeName;
        break;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<BodyMarkers> detail::find_body_markers(std::string_view text) {
  for (std::size_t at = ascii_find(text, "<body"); at != std::string_view::npos; at = ascii_find(text, "<body", at + 1)) {
    const std::size_t after = at + 5;
    if (after >= text.size()) break;
    const char c = text[after];
    if (c != '>' && c != '/' && !is_html_space(c)) continue;
    const std::size_t content = end_of_start_tag(text, after);
    if (content == std::string_view::npos) break;
    const std::size_t end_tag = ascii_rfind(text, "</body>");
    if (end_tag == std::string_view::npos || end_tag < content) break;
    return BodyMarkers{at, content, end_tag};
  }
  return std::nullopt;
}

namespace {

std::string_view trim_html_space(std::string_view s) {
  while (!s.empty() && is_html_space(s.back())) s.remove_suffix(1);
  while (!s.empty() && is_html_space(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view skip_html_space(std::string_view s) {
  while (!s.empty() && is_html_space(s.front())) s.remove_prefix(1);
  return s;
}

// The document's body element when it holds the body text exactly as a
// fragment parse of that text would: the element came from the start marker,
// its one end tag is the end marker, nothing but "</html>" and white space
// follows, the document nests markup as fragments do (no quirks mode) and no
// foreign content (svg, math) appears. Then the tokenizer and tree builder ran
// the body text in the same state in both parses.
std::optional<html::Node> body_as_fragment(const html::Document& doc, std::string_view text, const BodyMarkers& m) {
  if (doc.quirks_mode()) return std::nullopt;
  std::optional<html::Node> body;
  const html::Node root = doc.root();
  for (std::size_t i = 0; i < root.child_count() && !body; ++i) {
    const html::Node html = root.child(i);
    if (html.name() != "html") continue;
    for (std::size_t k = 0; k < html.child_count(); ++k) {
      if (html.child(k).name() == "body") body = html.child(k);
    }
  }
  if (!body || body->start_tag() != html::SourceSpan{m.start_tag, m.content - m.start_tag} ||
      body->end_tag() != html::SourceSpan{m.end_tag, 7}) {
    return std::nullopt;
  }
  std::string_view rest = skip_html_space(text.substr(m.end_tag + 7));
  if (ascii_matches_at(rest, 0, "</html>")) rest = skip_html_space(rest.substr(7));
  if (!rest.empty()) return std::nullopt;
  // Inside svg or math a fragment keeps tags such as <p> that a document
  // lets break out into HTML.
  html::Walker walk(*body);
  while (auto step = walk.next()) {
    if (!step->leaving && (step->node.name() == "svg" || step->node.name() == "math")) return std::nullopt;
  }
  return body;
}

std::vector<std::string> split_tags(std::string_view joined) {
  std::vector<std::string> tags;
  while (true) {
    const std::size_t comma = joined.find(',');
    const std::string_view tag = trim_white_space(joined.substr(0, comma));
    if (!tag.empty()) tags.emplace_back(tag);
    if (comma == std::string_view::npos) break;
    joined.remove_prefix(comma + 1);
  }
  return tags;
}

}  // namespace

MetaExtra::MetaExtra(std::initializer_list<value_type> entries) {
  for (const auto& [name, value] : entries) insert_or_assign(name, value);
}

void MetaExtra::insert_or_assign(std::string name, std::string value) {
  for (auto& entry : entries_) {
    if (entry.first == name) {
      entry.second = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::move(name), std::move(value));
}

MetaExtra::const_iterator MetaExtra::find(std::string_view name) const {
  return std::find_if(entries_.begin(), entries_.end(), [&](const value_type& e) { return e.first == name; });
}

const std::string& MetaExtra::at(std::string_view name) const {
  const auto it = find(name);
  if (it == end()) throw std::out_of_range("no meta entry named " + std::string(name));
  return it->second;
}

std::vector<std::string> extract_links(const html::Document& doc) {
  std::vector<std::string> links;
  html::for_each_element(doc.root(), "brenik-link", [&](html::Node link) {
    if (auto target = link.attribute("target")) links.emplace_back(*target);
    return true;
  });
  return links;
}

Result<ParsedNote> parse_note(std::string_view text) {
  const html::Document doc = html::Document::parse(text);
  ParsedNote note;
  NoteMeta& meta = note.meta;

  meta.version = "1";  // unless a meta element names one
  bool has_title = false, has_tags = false;
  std::string tags;
  std::optional<html::Node> title_element;
  html::Walker walk(doc.root());
  while (auto step = walk.next()) {
    if (step->leaving || !step->node.is_element()) continue;
    const html::Node el = step->node;
    const std::string_view name = el.name();
    if (name == "title") {
      if (!title_element) title_element = el;
      continue;
    }
    if (name != "meta") continue;
    const auto meta_name = el.attribute("name");
    const auto content = el.attribute("content");
    if (!meta_name || !content || !meta_name->starts_with(kPrefix)) continue;
    // A later element with the same name replaces the earlier value.
    const std::string_view key = meta_name->substr(kPrefix.size());
    if (key == "version") {
      meta.version = *content;
    } else if (key == "title") {
      meta.title = *content, has_title = true;
    } else if (key == "created") {
      meta.created = *content;
    } else if (key == "modified") {
      meta.modified = *content;
    } else if (key == "tags") {
      tags = *content, has_tags = true;
    } else {
      meta.extra.insert_or_assign(std::string(key), std::string(*content));
    }
  }
  if (!has_title) {
    if (title_element) meta.title = std::string(trim_white_space(title_element->text_content()));
    if (meta.title.empty()) meta.title = "Untitled";
  }
  if (has_tags) meta.tags = split_tags(tags);

  if (const auto markers = find_body_markers(text)) {
    const std::string_view content = text.substr(markers->content, markers->end_tag - markers->content);
    const std::string_view trimmed = trim_white_space(content);
    note.body = std::string(trimmed);
    // The document's body stands for the trimmed body only when the trim
    // took off nothing but what HTML skips too: other white space (a
    // vertical tab, U+3000) is text to the parser.
    const auto body = trim_html_space(content) == trimmed ? body_as_fragment(doc, text, *markers) : std::nullopt;
    if (body) {
      detail::BodyParts parts = find_body_parts(*body, true, true);
      parts.text = searchable_text(*body);
      remember_body_parts(note.body, std::move(parts));
    } else {
      forget_body_parts();
    }
  } else {
    note.body = std::string(text);
    forget_body_parts();
  }
  note.links = extract_links(doc);
  return note;
}

}  // namespace brenik::vault
