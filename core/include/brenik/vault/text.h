// The searchable text of a note body, shared by both programs so that the
// index rows one writes are the rows the other expects.
//
// It is the text a reader sees in the body: taken from the parsed document,
// with character references decoded, the content of elements nobody sees
// (script, style, template ...) left out, and white space as a browser lays
// it out: each run of white space inside a line is one space, each block and
// `br` ends a line ("\n"), preformatted text keeps its white space, and
// nothing is left at either end. A "<" that opens no tag is text like any
// other. Word counts, excerpts and snippets are all taken from it.
//
// Pure; never fails, safe on any thread.
#pragma once

#include <string>
#include <string_view>

#include "brenik/html/document.h"

namespace brenik::vault {

// The searchable text of a body's HTML. Called right after parse_note on the
// same thread with the body it returned, it reuses that parse where it shows
// the same body (as cover::derive does); the result is the same either way.
std::string searchable_text(std::string_view body_html);

// The searchable text of the nodes at and below root (a fragment's root, or a
// document's body element).
std::string searchable_text(html::Node root);

}  // namespace brenik::vault
