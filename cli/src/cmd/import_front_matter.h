// The front matter of a Markdown file being imported: the block between
// "---" fences at its very start, read as "key: value" lines.
//
// `title` and `tags` become the note's own entries; `created` and `modified`
// are dropped (a note is stamped with the time of its import); every other
// key is kept as "custom:" + key, in file order, a key given twice twice.
// Nothing here fails: text that is no front matter is Markdown. Pure
// functions, safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brenik::cli::cmd::import {

// The front matter block (without its fences) and the Markdown after it.
// Opened by "---" and a line end at the very start, closed by the first line
// "---" after it; line ends may be "\n" or "\r\n".
struct Split {
  std::optional<std::string_view> front_matter;
  std::string_view markdown;
};
Split split_front_matter(std::string_view text);

struct FrontMatter {
  std::optional<std::string> title;
  std::vector<std::string> tags;
  std::vector<std::pair<std::string, std::string>> custom;  // ("custom:" + key, value), file order
};
FrontMatter read_front_matter(std::string_view block);

}  // namespace brenik::cli::cmd::import
