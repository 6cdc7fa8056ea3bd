// Reading note files: any text is a note.
//
// parse_note never fails in practice (its Result type keeps callers honest);
// it parses the whole text as an HTML5 document, collects the `brenik:` meta
// tags, cuts the body from the raw text between the body markers and collects
// the targets of `brenik-link` elements. Pure functions, safe on any thread.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "brenik/error.h"

namespace brenik::html {
class Document;
}

namespace brenik::vault {

struct NoteMeta {
  std::string version;
  std::string title;
  std::string created;
  std::string modified;
  std::vector<std::string> tags;
  // Every other `brenik:` meta name, without the prefix. Order is not fixed.
  std::unordered_map<std::string, std::string> extra;
};

struct ParsedNote {
  NoteMeta meta;
  std::string body;                // the body HTML, cut from the raw text
  std::vector<std::string> links;  // `brenik-link` targets, document order, duplicates kept
};

Result<ParsedNote> parse_note(std::string_view text);

// The `target` of every `brenik-link` element of the document, in document order.
std::vector<std::string> extract_links(const html::Document& doc);

}  // namespace brenik::vault
