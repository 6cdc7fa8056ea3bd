/*
 * Separates a leading front matter block from Markdown text and reads its "key: value" lines into
 * a FrontMatter. split_front_matter only slices its input, so both views it returns point into the
 * caller's text and live only as long as it does. read_front_matter copies what it keeps into
 * strings.
 */
#include "cmd/import_front_matter.h"

#include "brenik/unicode.h"

namespace brenik::cli::cmd::import {
namespace {

// Strips every leading and every trailing double quote, not just a matched pair: "a"" gives a, and
// a lone " gives an empty view.
std::string_view trim_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// Calls piece(text) for each piece of s between separators.
template <class F>
void split(std::string_view s, char sep, F&& piece) {
  // An empty s, or one without sep, still makes one call; "a,,b" gives "a", "", "b".
  for (;;) {
    const auto at = s.find(sep);
    piece(s.substr(0, at));
    if (at == std::string_view::npos) return;
    s.remove_prefix(at + 1);
  }
}

std::vector<std::string> read_tags(std::string_view value) {
  std::vector<std::string> tags;
  // A bracketed list has its brackets dropped and each piece trimmed and unquoted; empty pieces
  // are dropped, so "[]" gives no tags.
  if (value.size() >= 2 && value.front() == '[' && value.back() == ']') {
    split(value.substr(1, value.size() - 2), ',', [&](std::string_view piece) {
      piece = trim_quotes(trim_white_space(piece));
      if (!piece.empty()) tags.emplace_back(piece);
    });
  } else {
    // A bare value such as a, b is split on commas and trimmed, with quotes left as written.
    split(value, ',', [&](std::string_view piece) { tags.emplace_back(trim_white_space(piece)); });
  }
  return tags;
}

}  // namespace

Split split_front_matter(std::string_view text) {
  std::size_t open = 0;
  // Only a fence at byte zero counts; open is the fence's length including its line end.
  if (text.starts_with("---\n")) {
    open = 4;
  } else if (text.starts_with("---\r\n")) {
    open = 5;
  } else {
    return {std::nullopt, text};
  }
  const std::string_view rest = text.substr(open);
  for (std::size_t from = 0;;) {
    // A "---" that is not followed by a line end, as in "----", is skipped by resuming one byte
    // past the match. A fence at the very end of the text, with no line end after it, therefore
    // never closes the block.
    const auto at = rest.find("\n---", from);
    if (at == std::string_view::npos) return {std::nullopt, text};
    const std::string_view after = rest.substr(at + 4);
    const std::size_t end = after.starts_with('\n') ? 1 : after.starts_with("\r\n") ? 2 : 0;
    if (end != 0) {
      std::string_view block = rest.substr(0, at);
      // Example: "---\r\na: 1\r\n---\r\nbody" finds "\n---" after "a: 1\r", so the block is "a: 1"
      // and the Markdown is "body".
      if (block.ends_with('\r')) block.remove_suffix(1);
      return {block, after.substr(end)};
    }
    from = at + 1;
  }
}

FrontMatter read_front_matter(std::string_view block) {
  FrontMatter fm;
  split(block, '\n', [&](std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_white_space(line);
    // Only the first colon splits, so "time: 10:30" gives key time and value 10:30.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view key = trim_white_space(line.substr(0, colon));
    const std::string_view value = trim_white_space(line.substr(colon + 1));
    if (key == "title") {
      fm.title = std::string(trim_quotes(value));
    } else if (key == "tags") {
      // An empty tags value leaves the list as it was; a later non-empty tags line replaces the
      // earlier list.
      if (!value.empty()) fm.tags = read_tags(value);
    } else if (key == "created" || key == "modified") {
      // The note is stamped with the time of the import.
    } else {
      fm.custom.emplace_back("custom:" + std::string(key), std::string(trim_quotes(value)));
    }
  });
  return fm;
}

}  // namespace brenik::cli::cmd::import
