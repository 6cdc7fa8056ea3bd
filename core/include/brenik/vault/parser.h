// Reading note files: any text is a note.
//
// parse_note never fails in practice (its Result type keeps callers honest);
// it parses the whole text as an HTML5 document, collects the `brenik:` meta
// tags, cuts the body from the raw text between the body markers and collects
// the targets of `brenik-link` elements. Pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brenik/error.h"

namespace brenik::html {
class Document;
}

namespace brenik::vault {

// The `brenik:` meta entries beyond the five known ones, in the order the
// file held them (a name that came again keeps its first place and takes the
// later value). Written back in this order, so saving a hand-made or imported
// note changes none of its lines but `modified`.
class MetaExtra {
 public:
  using value_type = std::pair<std::string, std::string>;
  using const_iterator = std::vector<value_type>::const_iterator;

  MetaExtra() = default;
  MetaExtra(std::initializer_list<value_type> entries);

  // Sets the value of name: in its place when present, else at the end.
  void insert_or_assign(std::string name, std::string value);
  const_iterator find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != end(); }
  std::size_t count(std::string_view name) const { return contains(name) ? 1 : 0; }
  // std::out_of_range when name is absent.
  const std::string& at(std::string_view name) const;

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }

  // Order counts: it is what the file shows.
  bool operator==(const MetaExtra&) const = default;

 private:
  std::vector<value_type> entries_;
};

struct NoteMeta {
  std::string version;
  std::string title;
  std::string created;
  std::string modified;
  std::vector<std::string> tags;
  // Every other `brenik:` meta name, without the prefix, in file order.
  MetaExtra extra;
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
