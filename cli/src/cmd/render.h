// `render`: a note as plain text in a light Markdown-like form, for terminals
// and for programs that read text (a title line, a tags line, then the body
// with headings, emphasis, links, lists, code blocks and note links as marks).
//
// The body is parsed as an HTML fragment and walked with an explicit stack, so
// nesting depth is bounded by memory, not by the thread's stack. Rendering
// never fails; the command fails only to find, read or print the note, and
// then prints nothing. Pure functions apart from `render`; safe on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "brenik/error.h"
#include "brenik/html/document.h"
#include "brenik/vault/parser.h"

namespace brenik::cli {
struct Context;
namespace args {
struct Render;
}
}  // namespace brenik::cli

namespace brenik::cli::cmd::render {

// Appends the text of node and everything below it; depth is the list
// nesting (each level indents list items by two spaces).
void walk(html::Node node, std::string& out, std::size_t depth);

// Appends one list item: the indentation, the marker ("- ", "1. "), its
// content, and a line break; nested lists go one level deeper.
void walk_list_item(html::Node item, std::string& out, std::size_t depth, std::string_view marker);

// Appends every text below node, in document order, without marks.
void walk_raw_text(html::Node node, std::string& out);

// The language of a code block: the first `language-` class of the first
// `code` element inside pre, without the prefix; "" when there is none.
std::string pre_lang(html::Node pre);

// The whole rendered text of a parsed note.
std::string render_note(const vault::ParsedNote& note);

// Resolves the slug, reads and parses the note, prints render_note's text.
Status render(const Context& ctx, const args::Render& a);

}  // namespace brenik::cli::cmd::render
