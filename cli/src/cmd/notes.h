// The note commands: list, read, create, save, delete, cover, and the `notes`
// group's rename, duplicate and move; with how the command line names a note.
//
// A slug is a vault-relative path with or without ".html". Slugs that are
// absolute or have a ".." component are refused before any file is touched,
// and so are writes, moves and deletes inside the vault's own `.brenik`
// folder or in a folder that a link leads out of the vault. Index keys are normalised ("a//./b" is "a/b"); error texts keep the
// text as typed. Commands that change a note file take the index's write
// lock first and index what they wrote before letting it go, so of two
// programs saving one note the index ends holding the file that won. An
// index failure does not undo the file change, except for `create`, which
// removes the file it made.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "args.h"
#include "brenik/error.h"
#include "brenik/vault/cover.h"
#include "brenik/vault/db.h"
#include "brenik/vault/locked_write.h"
#include "brenik/vault/parser.h"
#include "brenik/vault_fs.h"
#include "context.h"

namespace brenik::cli::cmd::notes {

// Write: the note's folder must not lead out of the vault. Rewrite: nor its
// own link, when the note is one (the commands that write or move the file
// the link leads to).
enum class Access { Read, Write, Rewrite };

struct NotePath {
  std::string path;      // vault-relative, normalised, with ".html"
  std::string absolute;  // the root joined with path
};

// InvalidVault "Target is outside the vault: {text}".
BrenikError outside_vault(std::string_view text);

// InvalidVault "Target is outside the vault: {typed}" when the folder that
// holds root/rel (with through_note, or the note's own link) leads out of
// the vault through a link.
Status refuse_outside(const std::string& root, std::string_view rel, std::string_view typed,
                      bool through_note = false);

// The vault's files, for every write, move and delete of a command.
Result<VaultFs> vault_files(const Context& ctx);

// The note a slug names: refusals (outside the vault; for Write also
// `.brenik` and a folder that leads out of the vault through a link), then
// the normalised path. Only Write looks at the disk.
Result<NotePath> note_path(std::string_view root, std::string_view slug, Access access);

// note_path, then NotFound with the slug as typed when nothing is there.
Result<NotePath> resolve_slug(std::string_view root, std::string_view slug, Access access = Access::Read);

// The text without one trailing ".html" (when longer than four characters).
std::string slug_from_path(std::string_view path);

// A note file as UTF-8 text (Io otherwise); only regular files are read.
Result<std::string> read_note_text(const std::string& absolute);

// read_note_text and parse_note.
Result<brenik::vault::ParsedNote> read_parsed(const std::string& absolute);

struct LoadedNote {
  NotePath note;
  brenik::vault::ParsedNote parsed;
};
// resolve_slug, then read_parsed: the commands that start from an existing note.
Result<LoadedNote> load_note(std::string_view root, std::string_view slug, Access access = Access::Read);

// The body of `create`: the body file, else piped standard input, else "".
Result<std::string> read_body(const std::optional<std::string>& body_file);

// The vault's index, as every command that uses it opens it: a damaged index
// is set aside and rebuilt from the notes (one warning line); Read takes a
// vault this process may not write as it is.
Result<brenik::vault::VaultDb> open_index(const Context& ctx,
                                          brenik::vault::IndexUse use = brenik::vault::IndexUse::Write);

// The heal of an index found damaged after it was opened; the caller's
// handle on it must be closed.
Result<brenik::vault::VaultDb> heal_index(const Context& ctx, brenik::vault::IndexUse use, const BrenikError& damage);

// Changes note files under the index's write lock (vault/locked_write.h),
// healing a damaged index with a rebuild from the notes. When the files
// changed but the index could not follow, the change is done: one warning
// line on standard error says the index will catch up.
Status under_write_lock(const Context& ctx, const brenik::vault::NoteChange& change);

// A note file's text parsed, with its cover derived: all indexing needs.
struct PreparedNote {
  brenik::vault::ParsedNote parsed;
  brenik::vault::NoteCover cover;
  std::string body_text;  // the searchable text of the body
};
Result<PreparedNote> prepare_note(std::string_view text);

// Upserts a prepared note under path, body_text as its searchable text.
Status upsert_prepared(brenik::vault::VaultDb& db, std::string_view path, const PreparedNote& note);


Status list(const Context& ctx, const args::List& a);
Status read(const Context& ctx, const args::Read& a);
Status create(const Context& ctx, const args::Create& a);
Status save(const Context& ctx, const args::Save& a);
Status remove(const Context& ctx, const args::Delete& a);  // `delete`
Status cover(const Context& ctx, const args::Cover& a);
Status rename_title(const Context& ctx, const args::NotesRename& a);
Status duplicate(const Context& ctx, const args::NotesDuplicate& a);
Status move_note(const Context& ctx, const args::NotesMove& a);

}  // namespace brenik::cli::cmd::notes
