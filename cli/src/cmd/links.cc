/*
 * Runs the three links subcommands. Each prints one JSON object per line to ctx.out and returns at
 * the first failed write. backlinks and broken query the index, opened for reading. outgoing
 * parses the note's own file and lists the link targets the parser finds in it.
 */
#include "cmd/links.h"

#include "brenik/vault/db.h"
#include "brenik/vault/parser.h"
#include "brenik/vault_path.h"
#include "cmd/notes.h"

namespace brenik::cli::cmd::links {

Status backlinks(const Context& ctx, const args::LinksBacklinks& a) {
  auto db = notes::open_index(ctx, vault::IndexUse::Read);
  if (!db) return fail(db.error());
  // The slug is normalised and then has ".html" removed, but is never resolved; a name with no
  // links to it prints nothing.
  auto sources = db->get_backlinks(notes::slug_from_path(vault_path::normalise(a.slug)));
  if (!sources) return fail(sources.error());
  for (const auto& source : *sources) {
    if (auto w = output::write_json(ctx.out, nlohmann::ordered_json{{"source", source}}); !w) return w;
  }
  return {};
}

Status broken(const Context& ctx, const args::LinksBroken&) {
  auto db = notes::open_index(ctx, vault::IndexUse::Read);
  if (!db) return fail(db.error());
  auto links = db->get_broken_links();
  if (!links) return fail(links.error());
  for (const auto& link : *links) {
    nlohmann::ordered_json j;
    // Each broken link prints the note it appears in and its target as written.
    j["source"] = link.source_path;
    j["target"] = link.target_name;
    if (auto w = output::write_json(ctx.out, j); !w) return w;
  }
  return {};
}

Status outgoing(const Context& ctx, const args::LinksOutgoing& a) {
  // A slug with no file behind it fails here as not found, before anything is read.
  auto note = notes::resolve_slug(ctx.root(), a.slug);
  if (!note) return fail(note.error());
  auto text = notes::read_note_text(note->absolute);
  if (!text) return fail(text.error());
  auto parsed = vault::parse_note(*text);
  if (!parsed) return fail(parsed.error());
  for (const auto& target : parsed->links) {
    if (auto w = output::write_json(ctx.out, nlohmann::ordered_json{{"target", target}}); !w) return w;
  }
  return {};
}

}  // namespace brenik::cli::cmd::links
