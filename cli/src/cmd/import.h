// `import`: a folder of Markdown files becomes note files of the vault.
//
// Each ".md" file below the source folder becomes a note at the same relative
// place with the extension ".html": front matter turns into `brenik:` meta
// tags, wiki links and embeds into `brenik-link` elements pointing at the
// notes of the tree they name (code is left as written), the Markdown into
// HTML (CommonMark with tables, strikethrough and task lists; raw HTML kept).
// Files are read and converted on worker threads, which also create the new
// note files ahead of their turn; one thread indexes and reports each file in
// walk order, and a file created ahead whose turn never comes (a stop or an
// error before it) is removed again. Index rows are committed in batches,
// and always before an error is reported or a signal (SIGINT, SIGTERM,
// SIGHUP) ends the command after the note at hand, so every note written
// before keeps its file and its index row. The conversion is pure and safe on
// any thread; its parts live beside this file: the front matter
// (import_front_matter.h), the links (import_links.h) and the Markdown
// (import_markdown.h).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "brenik/error.h"
#include "cmd/import_front_matter.h"
#include "cmd/import_links.h"
#include "cmd/import_markdown.h"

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

struct Converted {
  std::string text;  // the whole note file
  bool had_embed = false;
};
// The note file for a Markdown file's text, written by core's note writer on
// one line; default_title unless the front matter names one; now stamps both
// created and modified.
Converted convert(std::string_view text, std::string_view default_title, std::string_view now,
                  const LinkContext& links = {});

Status import(const Context& ctx, const args::Import& a);

}  // namespace brenik::cli::cmd::import
