// The wiki links and embeds of one Markdown document being imported, from
// its text to the `brenik-link` elements of its parsed document.
//
// Links are found in the Markdown text but decided on the parsed document,
// where code is told apart from prose. Before parsing, the two ends of every
// link ("[[target|" and "]]") are replaced by placeholders: U+2E28, a number,
// U+2E29. They are punctuation, like the brackets they stand for, so emphasis
// around a link parses as it would around the link's text, and the parser
// never splits or changes them. A U+2E28 of the file itself gets a
// placeholder of its own, so every one in the document is ours.
//
// One LinkRewriter serves one document, on one thread: protect the Markdown,
// parse what it returns, then survey and rewrite the parsed document before
// it is rendered. The LinkContext and its resolver must outlive it. Nothing
// here fails: a link that cannot stand as an element stays as written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "brenik/vault/link_resolver.h"

struct cmark_node;

namespace brenik::cli::cmd::import {

// The notes of an imported tree, looked up by the names wiki links give them
// (the rule both programs follow, from core).
using vault::LinkResolver;

// How a file's wiki links are resolved; without a resolver every target is
// kept as written.
struct LinkContext {
  const LinkResolver* resolver = nullptr;
  std::string_view from;  // the linking note, named as the resolver names notes
};

// Compiles the link patterns, which are otherwise compiled on first use.
void compile_link_patterns();

class LinkRewriter {
 public:
  explicit LinkRewriter(const LinkContext& context) : context_(context) {}

  // The Markdown with placeholders.
  std::string protect(std::string_view markdown);

  // Notes where each placeholder ended up in the parsed document.
  void survey(cmark_node* doc);

  // Every placeholder replaced: by the link's element where the link stands,
  // else by the text it stood for.
  void rewrite();

  // At least one embed became a link; known after survey.
  bool had_embed() const { return had_embed_; }

 private:
  struct Piece {
    enum Kind { Literal, Open, Close } kind;
    std::size_t link = 0;   // for Open and Close
    std::string original;   // the text the placeholder stands for
  };
  struct Link {
    std::string target;  // as written
    bool embed = false;
    const void* open_in = nullptr;  // the node holding each end; nullptr: code, an address
    const void* close_in = nullptr;
    bool kept = false;  // stays as written
  };

  void add(std::string& out, Piece piece);
  void copy(std::string& out, std::string_view text);
  void add_link(std::string& out, std::string_view target, bool embed, std::string open, std::string_view content);

  // Calls on_text(text) and on_piece(index) for the parts of text in order.
  template <class Text, class OnPiece>
  void for_each_part(std::string_view text, Text&& on_text, OnPiece&& on_piece) const;
  template <class OnPiece>
  void for_each_piece(std::string_view text, OnPiece&& on_piece) const;

  bool live(const Piece& p) const { return p.kind != Piece::Literal && !links_[p.link].kept; }
  std::string element(const Piece& p) const;
  std::string restore(const char* text) const;
  // A text node becomes text and the elements of the links that stand in it.
  void split_text(cmark_node* node);

  const LinkContext& context_;
  std::vector<Piece> pieces_;
  std::vector<Link> links_;
  std::vector<cmark_node*> touched_;
  bool had_embed_ = false;
};

}  // namespace brenik::cli::cmd::import
