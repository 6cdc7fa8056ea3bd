// `import`: a folder of Markdown files becomes note files of the vault.
//
// Each ".md" file below the source folder becomes a note at the same relative
// place with the extension ".html": front matter turns into `brenik:` meta
// tags, wiki links and embeds into `brenik-link` elements, the Markdown into
// HTML (CommonMark with tables, strikethrough and task lists; raw HTML kept).
// Files are read and converted on worker threads; one thread writes, indexes
// and reports each file in walk order. Index rows are committed in batches,
// and always before an error is reported, so every note written before a
// failure keeps its file and its index row. The conversion functions are pure
// and safe on any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brenik/error.h"

namespace brenik::cli {
struct Context;
namespace args {
struct Import;
}
}  // namespace brenik::cli

namespace brenik::cli::cmd::import {

inline constexpr std::string_view kEmbedWarning = "embed syntax converted to brenik-link";
inline constexpr std::string_view kExistsWarning = "target exists; use --force to overwrite";

// One printed line per Markdown file.
struct ImportRow {
  std::string source;  // the file as the walk found it (SRC joined with its path below)
  std::string target;  // vault-relative, with ".html"
  std::string status;  // "created" or "skipped"
  std::vector<std::string> warnings;
};
nlohmann::ordered_json to_json(const ImportRow& row);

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

// Whether the Markdown holds an embed (![[target]]).
bool has_embed(std::string_view markdown);
// Every embed, then every wiki link ([[target]], [[target|alias]]), as a
// `brenik-link` element; the target attribute is escaped, the content is not.
std::string rewrite_embeds(std::string_view markdown);
std::string rewrite_wiki_links(std::string_view markdown);

// CommonMark with the table, strikethrough and task-list extensions, raw HTML kept.
std::string markdown_to_html(std::string_view markdown);

struct Converted {
  std::string text;  // the whole note file
  bool had_embed = false;
};
// The note file for a Markdown file's text; default_title unless the front
// matter names one; now stamps both created and modified.
Converted convert(std::string_view text, std::string_view default_title, std::string_view now);

Status import(const Context& ctx, const args::Import& a);

}  // namespace brenik::cli::cmd::import
