#include "cmd/import_markdown.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <memory>
#include <mutex>

namespace brenik::cli::cmd::import {
namespace {

struct CmarkDeleter {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
  void operator()(cmark_node* n) const { cmark_node_free(n); }
  void operator()(char* s) const { cmark_get_default_mem_allocator()->free(s); }
};

}  // namespace

Body markdown_to_html(std::string_view markdown, const LinkContext& links) {
  // Registration writes the library's global extension list: once, before any use.
  static std::once_flag registered;
  std::call_once(registered, cmark_gfm_core_extensions_ensure_registered);
  constexpr int kOptions = CMARK_OPT_UNSAFE;
  LinkRewriter rewriter(links);
  const std::string protected_markdown = rewriter.protect(markdown);

  std::unique_ptr<cmark_parser, CmarkDeleter> parser(cmark_parser_new(kOptions));
  for (const char* name : {"table", "strikethrough", "tasklist"}) {
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser.get(), ext);
    }
  }
  cmark_parser_feed(parser.get(), protected_markdown.data(), protected_markdown.size());
  std::unique_ptr<cmark_node, CmarkDeleter> doc;
  {
    // The inline phase, inside finish, switches the extensions' special
    // characters on and off in one table the library keeps for the whole
    // process: a parse ending on one thread would turn strikethrough off for
    // a parse still running on another. Block parsing and rendering touch no
    // shared state and stay parallel.
    static std::mutex inline_phase;
    std::lock_guard lock(inline_phase);
    doc.reset(cmark_parser_finish(parser.get()));
  }
  rewriter.survey(doc.get());
  rewriter.rewrite();
  std::unique_ptr<char, CmarkDeleter> html(
      cmark_render_html(doc.get(), kOptions, cmark_parser_get_syntax_extensions(parser.get())));
  return Body{html ? std::string(html.get()) : std::string(), rewriter.had_embed()};
}

}  // namespace brenik::cli::cmd::import
