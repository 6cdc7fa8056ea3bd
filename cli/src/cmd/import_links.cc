/*
 * Hides wiki links and embeds behind numbered placeholders before the Markdown is parsed, then
 * puts them back once the parse shows where each one landed. protect records one Piece per
 * placeholder in pieces_, and the number a placeholder carries is that Piece's index; it also
 * records one Link per link in links_. survey walks the parsed tree, notes which node holds each
 * end of each link, and collects every node that holds any placeholder. rewrite visits only those
 * nodes. It turns the ends of standing links into brenik-link HTML and puts every other piece back
 * as its original text. The calls must run in that order on the one document.
 */
#include "cmd/import_links.h"

#include <algorithm>
#include <cmark-gfm.h>
#include <cstring>
#include <memory>
#include <optional>
#include <re2/re2.h>

#include "brenik/vault/format.h"

namespace brenik::cli::cmd::import {
namespace {

const RE2& wiki_link_pattern() {
  // Group 1 is the target, which cannot hold "]" or "|"; group 2, the alias, exists only after a
  // "|". Example: "[[pie|Apple pie]]" gives pie and Apple pie.
  static const RE2 re(R"(\[\[([^\]|]+)(?:\|([^\]]+))?\]\])");
  return re;
}

const RE2& embed_pattern() {
  // Everything between "![[" and "]]" is the target, a "|" included, so "![[a|b]]" has the target
  // a|b.
  static const RE2 re(R"(!\[\[([^\]]+)\]\])");
  return re;
}

// Calls on_gap(text) for the text between matches of re and on_match(groups)
// for each match, in order.
template <class Gap, class Match>
void for_each_match(std::string_view text, const RE2& re, Gap&& on_gap, Match&& on_match) {
  const re2::StringPiece input(text.data(), text.size());
  re2::StringPiece groups[3];
  // n covers the whole match plus at most two groups, matching the size of groups; for the embed
  // pattern, which has one group, n is 2.
  const int n = std::min(3, re.NumberOfCapturingGroups() + 1);
  std::size_t pos = 0;
  // Matching resumes at a byte offset into the same input rather than on a shorter copy, so each
  // group's data pointer maps back to an offset in text.
  while (pos < text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, groups, n)) {
    const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
    on_gap(text.substr(pos, start - pos));
    on_match(groups, n);
    pos = start + groups[0].size();  // never empty: both patterns need at least five characters
  }
  // The last gap is always reported, empty when a match reached the end, so that no text is lost
  // between or after matches.
  on_gap(text.substr(std::min(pos, text.size())));
}

std::string_view view(const re2::StringPiece& p) { return {p.data(), p.size()}; }

constexpr std::string_view kOpen = "\xE2\xB8\xA8";
constexpr std::string_view kClose = "\xE2\xB8\xA9";

}  // namespace

void compile_link_patterns() {
  (void)wiki_link_pattern();
  (void)embed_pattern();
}

template <class Text, class OnPiece>
void LinkRewriter::for_each_part(std::string_view text, Text&& on_text, OnPiece&& on_piece) const {
  // A placeholder is the open marker, decimal digits and the close marker. Digits are read only
  // while the number so far is a valid piece index, which also keeps piece from overflowing.
  for (std::size_t at; (at = text.find(kOpen)) != std::string_view::npos;) {
    on_text(text.substr(0, at));
    std::string_view rest = text.substr(at + kOpen.size());
    std::size_t piece = 0, digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9' && piece < pieces_.size()) {
      piece = piece * 10 + static_cast<std::size_t>(rest[digits++] - '0');
    }
    // A malformed placeholder gives back only its open marker as text; scanning goes on right
    // after that marker.
    if (digits == 0 || piece >= pieces_.size() || !rest.substr(digits).starts_with(kClose)) {
      on_text(kOpen);  // not ours after all; cannot happen, but never lose text
      text = rest;
      continue;
    }
    on_piece(piece);
    text = rest.substr(digits + kClose.size());
  }
  on_text(text);
}

template <class OnPiece>
void LinkRewriter::for_each_piece(std::string_view text, OnPiece&& on_piece) const {
  for_each_part(text, [](std::string_view) {}, on_piece);
}

std::string LinkRewriter::protect(std::string_view markdown) {
  std::string out;
  // An eighth is reserved on top for placeholders; the figure only affects reallocation.
  out.reserve(markdown.size() + markdown.size() / 8);
  // Embeds first, as their pattern also matches a wiki link's brackets;
  // wiki links in the text between them.
  for_each_match(
      markdown, embed_pattern(),
      [&](std::string_view gap) {
        for_each_match(
            gap, wiki_link_pattern(), [&](std::string_view text) { copy(out, text); },
            [&](const re2::StringPiece* g, int n) {
              // When the alias group took no part in the match, its data pointer is null; this is
              // how [[target]] is told apart from [[target|alias]].
              const bool aliased = n == 3 && g[2].data() != nullptr;
              // A target that runs over lines would take line breaks out of
              // the document with it and change its blocks.
              if (aliased && view(g[1]).find('\n') != std::string_view::npos) return copy(out, view(g[0]));
              // The open piece keeps "[[target|" as its original text, so a kept link is restored
              // byte for byte. The content between the ends is the alias, or else the target.
              const std::string open = aliased ? "[[" + std::string(view(g[1])) + "|" : "[[";
              add_link(out, view(g[1]), false, open, aliased ? view(g[2]) : view(g[1]));
            });
      },
      [&](const re2::StringPiece* g, int) { add_link(out, view(g[1]), true, "![[", view(g[1])); });
  return out;
}

void LinkRewriter::survey(cmark_node* doc) {
  std::unique_ptr<cmark_iter, void (*)(cmark_iter*)> it(cmark_iter_new(doc), cmark_iter_free);
  // Counts the images currently entered; an end found inside any image keeps its link as written.
  int in_image = 0;
  for (cmark_event_type ev; (ev = cmark_iter_next(it.get())) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(it.get());
    const cmark_node_type type = cmark_node_get_type(node);
    if (type == CMARK_NODE_IMAGE) in_image += ev == CMARK_EVENT_ENTER ? 1 : -1;
    if (ev == CMARK_EVENT_EXIT) continue;
    bool touched = false;
    auto place = [&](const char* text, const void* container) {
      // A string without the open marker is skipped cheaply. Every open marker that protect left
      // in the text starts a placeholder, so any hit here is one.
      if (text == nullptr || std::strstr(text, kOpen.data()) == nullptr) return;
      touched = true;
      for_each_piece(text, [&](std::size_t piece) {
        Piece& p = pieces_[piece];
        if (p.kind == Piece::Literal) return;
        Link& link = links_[p.link];
        // A null container stands for code, a URL or a title, where no element can go.
        if (container == nullptr || in_image > 0) link.kept = true;
        const void*& end = p.kind == Piece::Open ? link.open_in : link.close_in;
        // Records where this end lies; a later end of the same kind for this link overwrites it.
        end = container;
      });
    };
    switch (type) {
      case CMARK_NODE_TEXT:
        // Text is placed by its parent, so a link stands only if both ends lie in the same inline
        // container, such as one paragraph or one emphasis.
        place(cmark_node_get_literal(node), cmark_node_parent(node));
        break;
      case CMARK_NODE_HTML_INLINE:
      case CMARK_NODE_HTML_BLOCK:
        // Raw HTML is its own container; a link standing there is written into the HTML text by
        // restore.
        place(cmark_node_get_literal(node), node);
        break;
      case CMARK_NODE_CODE:
        place(cmark_node_get_literal(node), nullptr);
        break;
      case CMARK_NODE_CODE_BLOCK:
        place(cmark_node_get_literal(node), nullptr);
        place(cmark_node_get_fence_info(node), nullptr);
        break;
      case CMARK_NODE_LINK:
      case CMARK_NODE_IMAGE:
        place(cmark_node_get_url(node), nullptr);
        place(cmark_node_get_title(node), nullptr);
        break;
      default:
        break;
    }
    // Nodes with only Literal pieces are collected too, so escaped markers get their text back.
    if (touched) touched_.push_back(node);
  }
  for (Link& link : links_) {
    // A link stands only when both ends share one non-null container; an end that was never seen,
    // or ends in different containers, keeps it as written.
    link.kept = link.kept || link.open_in == nullptr || link.open_in != link.close_in;
    if (!link.kept && link.embed) had_embed_ = true;
  }
}

void LinkRewriter::rewrite() {
  for (cmark_node* node : touched_) {
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_TEXT:
        // Text nodes are split into sibling nodes; the other kinds have their strings rewritten in
        // place.
        split_text(node);
        break;
      case CMARK_NODE_HTML_INLINE:
      case CMARK_NODE_HTML_BLOCK:
      case CMARK_NODE_CODE:
        // The temporary string returned by restore lives until the end of the full statement, so
        // c_str is still valid during the setter call.
        cmark_node_set_literal(node, restore(cmark_node_get_literal(node)).c_str());
        break;
      case CMARK_NODE_CODE_BLOCK:
        cmark_node_set_literal(node, restore(cmark_node_get_literal(node)).c_str());
        cmark_node_set_fence_info(node, restore(cmark_node_get_fence_info(node)).c_str());
        break;
      case CMARK_NODE_LINK:
      case CMARK_NODE_IMAGE:
        cmark_node_set_url(node, restore(cmark_node_get_url(node)).c_str());
        cmark_node_set_title(node, restore(cmark_node_get_title(node)).c_str());
        break;
      default:
        break;
    }
  }
}

void LinkRewriter::add(std::string& out, Piece piece) {
  out += kOpen;
  // The number written is the index the piece is about to get, which keeps the numbers in the text
  // and pieces_ in step.
  out += std::to_string(pieces_.size());
  out += kClose;
  pieces_.push_back(std::move(piece));
}

void LinkRewriter::copy(std::string& out, std::string_view text) {
  // Each open marker already in the source becomes a Literal piece. After this, every open marker
  // in the output starts a placeholder.
  for (std::size_t at; (at = text.find(kOpen)) != std::string_view::npos;) {
    out.append(text.substr(0, at));
    add(out, Piece{Piece::Literal, 0, std::string(kOpen)});
    text.remove_prefix(at + kOpen.size());
  }
  out.append(text);
}

void LinkRewriter::add_link(std::string& out, std::string_view target, bool embed, std::string open,
                            std::string_view content) {
  // Both ends refer to the link just pushed, at index links_.size() - 1.
  links_.push_back(Link{std::string(target), embed});
  add(out, Piece{Piece::Open, links_.size() - 1, std::move(open)});
  copy(out, content);
  add(out, Piece{Piece::Close, links_.size() - 1, "]]"});
}

std::string LinkRewriter::element(const Piece& p) const {
  // An open piece becomes the opening tag. Its target is the resolver's answer when there is one,
  // else the target as written, HTML-escaped either way.
  if (p.kind == Piece::Close) return "</brenik-link>";
  const Link& link = links_[p.link];
  std::optional<std::string> resolved;
  if (context_.resolver != nullptr) resolved = context_.resolver->resolve(link.target, context_.from);
  return "<brenik-link target=\"" + vault::html_escape(resolved ? *resolved : link.target) + "\">";
}

std::string LinkRewriter::restore(const char* text) const {
  std::string out;
  if (text == nullptr) return out;
  for_each_part(
      text, [&](std::string_view t) { out.append(t); },
      [&](std::size_t i) {
        const Piece& p = pieces_[i];
        out += live(p) ? element(p) : p.original;
      });
  return out;
}

void LinkRewriter::split_text(cmark_node* node) {
  std::string text;
  bool split = false;
  auto insert = [&](cmark_node_type type, const std::string& literal) {
    cmark_node* part = cmark_node_new(type);
    cmark_node_set_literal(part, literal.c_str());
    cmark_node_insert_before(node, part);
  };
  for_each_part(
      cmark_node_get_literal(node), [&](std::string_view t) { text.append(t); },
      [&](std::size_t i) {
        const Piece& p = pieces_[i];
        // A piece of a kept link goes back as text and merges with the text around it.
        if (!live(p)) return text.append(p.original), void();
        // Each part is inserted before the original node, in order, so the document order is kept;
        // pending text goes in ahead of the element.
        if (!text.empty()) insert(CMARK_NODE_TEXT, text);
        text.clear();
        insert(CMARK_NODE_HTML_INLINE, element(p));
        split = true;
      });
  // If an element ended the text, nothing is left for this node and it is freed. Otherwise it
  // keeps the trailing text, or the whole restored text when nothing split.
  if (split && text.empty()) {
    cmark_node_free(node);  // unlinks it first
  } else {
    cmark_node_set_literal(node, text.c_str());
  }
}

}  // namespace brenik::cli::cmd::import
