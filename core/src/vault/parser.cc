#include "brenik/vault/parser.h"

#include "ascii.h"
#include "brenik/html/document.h"
#include "brenik/unicode.h"

namespace brenik::vault {
namespace {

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

// The body is cut from the raw text: from the end of the first body start tag
// ("<body" followed by white space, "/" or ">", attributes allowed) to the
// last "</body>". Without both in that order the body is the whole text.
std::string body_of(std::string_view text) {
  std::size_t start_end = std::string_view::npos;
  for (std::size_t at = ascii_find(text, "<body", 0); at != std::string_view::npos;
       at = ascii_find(text, "<body", at + 1)) {
    const std::size_t after = at + 5;
    if (after >= text.size()) break;
    const char c = text[after];
    if (c == '>' || c == '/' || is_html_space(c)) {
      start_end = end_of_start_tag(text, after);
      break;
    }
  }
  if (start_end == std::string_view::npos) return std::string(text);
  const std::size_t end_at = ascii_rfind(text, "</body>");
  if (end_at == std::string_view::npos || end_at < start_end) return std::string(text);
  return std::string(trim_white_space(text.substr(start_end, end_at - start_end)));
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

  bool has_version = false, has_title = false, has_tags = false;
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
      meta.version = *content, has_version = true;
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
  if (!has_version) meta.version = "1";
  if (!has_title) {
    if (title_element) meta.title = std::string(trim_white_space(title_element->text_content()));
    if (meta.title.empty()) meta.title = "Untitled";
  }
  if (has_tags) meta.tags = split_tags(tags);

  note.body = body_of(text);
  note.links = extract_links(doc);
  return note;
}

}  // namespace brenik::vault
