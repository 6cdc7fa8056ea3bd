// Writing note files, and the timestamps they carry.
//
// write_note lays out a note file from its entries, as given. serialize_note
// and new_note_html stamp `brenik:modified` (and a new note's `created`) with
// the time they are given, or, without one, with the system clock at the
// moment of writing. None of them fails; all are pure but for the clock and
// safe on any thread.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "brenik/vault/parser.h"

namespace brenik::vault {

// "&" -> "&amp;", then "<", ">" and '"'; the apostrophe stays.
std::string html_escape(std::string_view text);

// One entry a line is what the programs write. Imported notes are written on
// one line, as they always have been, so importing the same files again gives
// the same bytes.
enum class NoteLayout { kLines, kOneLine };

// A note file's `brenik:` entries in the order they are written. Unlike
// NoteMeta's, extra may name an entry twice (import keeps front matter as the
// file has it); the reader keeps its first place and its last value.
struct NoteHead {
  std::string_view version;
  std::string_view title;
  std::string_view created;
  std::string_view modified;
  std::span<const std::string> tags = {};  // joined with ","; no entry when empty
  std::span<const MetaExtra::value_type> extra = {};
};

// The whole file text: every name and value escaped, the body as given.
std::string write_note(const NoteHead& head, std::string_view body, NoteLayout layout = NoteLayout::kLines);

// The whole file text for meta and body, stamped `modified`; meta.modified is ignored.
std::string serialize_note(const NoteMeta& meta, std::string_view body, std::string_view modified);
// serialize_note stamped with the current time.
std::string serialize_note(const NoteMeta& meta, std::string_view body);

// The file text for meta and body written over `previous`, the note's file as
// it stands. A file that brings a head of its own (a title, stylesheets,
// scripts, attributes on its tags, anything around the body beyond what
// write_note lays out) keeps every byte outside its `brenik:` meta elements
// and its body: those elements are updated in place, added after the last of
// them (or at the head's start) and dropped when no longer wanted, and the
// body goes between the white space that surrounded the old one. Any other
// file, and one without body markers, gets serialize_note's layout.
std::string serialize_note_over(std::string_view previous, const NoteMeta& meta, std::string_view body,
                                std::string_view modified);
// serialize_note_over stamped with the current time.
std::string serialize_note_over(std::string_view previous, const NoteMeta& meta, std::string_view body);

// A new note: version "1", the title, created and modified `now`, no tags, no extra entries.
std::string new_note_html(std::string_view title, std::string_view body, std::string_view now);
// new_note_html created now.
std::string new_note_html(std::string_view title, std::string_view body);

using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

// RFC 3339 in UTC: "2024-05-01T12:00:00+00:00", with ".123", ".123456" or
// ".123456789" only when the fraction is not zero (the fewest that show it).
std::string format_rfc3339(Timestamp t);
// format_rfc3339 of the current system time.
std::string now_rfc3339();

}  // namespace brenik::vault
