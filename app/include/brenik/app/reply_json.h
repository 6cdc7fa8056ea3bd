// The JSON text of the largest reply, the index's notes, written directly.
//
// open_vault and list_notes answer every row of the index, as one object of
// columns (an array per field, in field order, one entry per note): keyed
// records would spend a third of the reply on key names. The page shows
// only a card's excerpt and a word count of a body, so a record carries
// `body_start` (the body text up to its 81st character that is not white
// space: all a card's excerpt needs) and `words` in place of the whole text,
// which made the reply tens of megabytes for a large vault. Keys in field
// order, null for an absent optional, invalid UTF-8 replaced by U+FFFD, white
// space as the page's scripts count it. Pure, thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "brenik/app/commands.h"
#include "brenik/json.h"
#include "brenik/vault/db.h"

namespace brenik::app {

using brenik::append_json_string;

// The record of a row as the page gets it. summarize_body fills in the
// body's start and word count of a summary from the body text.
vault::NoteSummary summarize(const vault::NoteRecord& row);
void summarize_body(std::string_view body_text, vault::NoteSummary& into);

// The notes list of open_vault and list_notes, in columns.
std::string notes_list_json(const std::vector<vault::NoteSummary>& notes);
// Records one by one, as the watcher's push carries them.
std::string note_records_json(const std::vector<vault::NoteRecord>& notes);
// A folder listing, as to_json(FileEntry) writes each entry; a folder of a
// vault kept without folders holds every note.
std::string file_entries_json(const std::vector<FileEntry>& entries);
std::string note_record_json(const vault::NoteRecord& note);

}  // namespace brenik::app
