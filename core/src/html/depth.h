// Bounds the tree the HTML parser builds, before it sees the text: its
// depth, and the attributes of one element.
//
// The parser walks its whole stack of open elements for many start tags (li,
// dd, div, blockquote ...) and reopens every unclosed formatting element at
// each new block, so deep or crafted nesting costs time and memory far beyond
// the size of the text. Browsers cap the depth of the tree; we do the same by
// following the text's tags with a small model of the parser's stack and its
// list of formatting elements, and turning each start tag that would go past
// a cap (and the end tag that closes it) into a comment of the same length.
// The text between tags stays as it is, so byte offsets, text and the
// elements below the cap are unchanged; what the cap drops nests inside the
// deepest element kept. `brenik-link` elements are kept past the cap (up to a
// few open at once), since they carry the note's links. Attributes of one
// tag past kMaxAttributes become spaces, up to the tag's end.
#pragma once

#include <cstddef>

#include "brenik/html/document.h"

namespace brenik::html {

// Rewrites text[0, length) in place.
void bound_tree(char* text, std::size_t length);

}  // namespace brenik::html
