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
#include <utility>
#include <vector>

#include "brenik/error.h"
#include "brenik/vault/link_resolver.h"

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

// The notes of an imported tree, looked up by the names wiki links give them
// (the rule both programs follow, from core).
using vault::LinkResolver;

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
