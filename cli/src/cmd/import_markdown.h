// Markdown to HTML for import: CommonMark with the table, strikethrough and
// task-list extensions, raw HTML kept, wiki links and embeds made links.
//
// The parsing library keeps process-wide state (its extension registry and
// the extensions' special characters); this module registers the extensions
// once and serializes the one phase that changes that state, so
// markdown_to_html is safe on any number of threads at once. It never fails.
#pragma once

#include <string>
#include <string_view>

#include "cmd/import_links.h"

namespace brenik::cli::cmd::import {

struct Body {
  std::string html;
  bool had_embed = false;  // at least one embed became a link
};
// The Markdown as HTML. Every embed (![[target]]) and wiki link ([[target]],
// [[target|alias]]) becomes a `brenik-link` element whose target attribute is
// the resolved note (else the target as written, escaped) and whose content is
// the alias, else the target, read as Markdown. Code spans and code blocks are
// left as written, and so is a link whose two ends fall in different places
// (two paragraphs, an image's text, a link's address).
Body markdown_to_html(std::string_view markdown, const LinkContext& links = {});

}  // namespace brenik::cli::cmd::import
