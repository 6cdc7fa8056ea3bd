// `import`: a folder of Markdown files becomes note files of the vault.
//
// Each ".md" file below the source folder becomes a note at the same relative
// place with the extension ".html": front matter turns into `brenik:` meta
// tags, wiki links and embeds into `brenik-link` elements pointing at the
// notes of the tree they name (code is left as written), the Markdown into
// HTML (CommonMark with tables, strikethrough and task lists; raw HTML kept).
// Files are read and converted on worker threads; one thread writes, indexes
// and reports each file in walk order. Index rows are committed in batches,
// and always before an error is reported or a signal (SIGINT, SIGTERM,
// SIGHUP) ends the command after the note at hand, so every note written
// before keeps its file and its index row. The conversion functions are pure
// and safe on any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// The notes of an imported tree, looked up by the names wiki links give them.
// Immutable once built; safe to share between threads.
class LinkResolver {
 public:
  // Every Markdown file of the tree: its path below the source folder,
  // '/'-separated, without ".md" (which is also its vault path without ".html").
  explicit LinkResolver(std::vector<std::string> notes);

  // The note a link's target names, written in the note `from` (named as
  // above): by file name anywhere in the tree ("Name", letter case ignored;
  // of several, the one nearest from's folder, then the shortest path), by
  // path ("folder/Name", from the top, relative with "./" or "../", or the
  // end of a path), a heading or block ("Name#Heading", "Name^block") naming
  // the note itself and "#Heading" the note `from`. A trailing ".md" is
  // allowed. Nothing when no note of the tree has that name.
  std::optional<std::string> resolve(std::string_view target, std::string_view from) const;

 private:
  std::optional<std::string> find(std::string_view name, std::string_view from) const;
  std::optional<std::string> nearest(const std::vector<std::size_t>& candidates, std::string_view from,
                                     std::string_view folded_suffix = {}) const;
  std::vector<std::string> notes_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_name_;  // folded file name -> notes
  std::unordered_map<std::string, std::vector<std::size_t>> by_path_;  // folded path -> notes
};

// How a file's wiki links are resolved; without a resolver every target is
// kept as written.
struct LinkContext {
  const LinkResolver* resolver = nullptr;
  std::string_view from;  // the linking note, named as the resolver names notes
};

struct Body {
  std::string html;
  bool had_embed = false;  // at least one embed became a link
};
// The Markdown as HTML: CommonMark with the table, strikethrough and task-list
// extensions, raw HTML kept. Every embed (![[target]]) and wiki link
// ([[target]], [[target|alias]]) becomes a `brenik-link` element whose target
// attribute is the resolved note (else the target as written, escaped) and
// whose content is the alias, else the target, read as Markdown. Code spans
// and code blocks are left as written, and so is a link whose two ends fall
// in different places (two paragraphs, an image's text, a link's address).
Body markdown_to_html(std::string_view markdown, const LinkContext& links = {});

struct Converted {
  std::string text;  // the whole note file
  bool had_embed = false;
};
// The note file for a Markdown file's text; default_title unless the front
// matter names one; now stamps both created and modified.
Converted convert(std::string_view text, std::string_view default_title, std::string_view now,
                  const LinkContext& links = {});

Status import(const Context& ctx, const args::Import& a);

}  // namespace brenik::cli::cmd::import
