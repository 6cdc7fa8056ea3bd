/*
 * Turns note rows and summaries into the JSON text the page reads. summarize copies a row's fields
 * into a NoteSummary and fills in the body's start and word count from its text, after repairing
 * text that is not valid UTF-8. A single record or an array of records is written as objects whose
 * keys follow kColumns. The notes list is instead written column by column: one object that maps
 * each key to an array of every note's value, with a thread per column from 4096 notes up.
 * file_entries_json writes folder entries on their own.
 */
#include "brenik/app/reply_json.h"

#include <array>
#include <iterator>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "brenik/json.h"

namespace brenik::app {
namespace {

void append_optional(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    append_json_string(out, *text);
  } else {
    out += "null";
  }
}

// White space as the page's scripts see it (a regular expression's \s).
bool is_page_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
         c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000 || c == 0xfeff;
}

// Walks valid UTF-8 one character at a time: the character and the offset
// just past it.
template <class Visit>
void each_character(std::string_view text, Visit visit) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length: below 0x80 one byte, below 0xe0 two, below 0xf0 three,
    // otherwise four; the lead keeps only its payload bits, for example 0xC3 0xA9 gives (0xC3 &
    // 0x1f) << 6 | (0xA9 & 0x3f) = 0xE9.
    const std::size_t len = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    char32_t c = len == 1 ? lead : lead & (0x7fu >> len);
    // Continuation bytes are read only while they lie within the text.
    for (std::size_t k = 1; k < len && i + k < text.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3fu);
    }
    i += len;
    // A visitor returning false ends the walk early.
    if (!visit(c, i)) return;
  }
}

// Enough of the body's start for a card's excerpt: up to the 81st character
// that is not white space, so the collapsed start is longer than the excerpt's
// 80 characters exactly when the whole text's is.
std::string_view body_start(std::string_view text) {
  std::size_t seen = 0;
  std::size_t end = text.size();
  each_character(text, [&](char32_t c, std::size_t next) {
    // Only characters that are not white space are counted; at the 81st the cut lands just past
    // it, and a text with 80 or fewer keeps its whole length.
    if (!is_page_space(c) && ++seen == 81) {
      end = next;
      return false;
    }
    return true;
  });
  return text.substr(0, end);
}

std::size_t word_count(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  each_character(text, [&](char32_t c, std::size_t) {
    const bool space = is_page_space(c);
    // A word starts at each character that is not white space and follows white space or the
    // start, so "a  bc " counts 2.
    if (!space && !in_word) ++words;
    in_word = !space;
    return true;
  });
  return words;
}

// The fields of a note as the page gets them, in its order: the keys of a
// record and the columns of the notes list.
using WriteValue = void (*)(std::string&, const vault::NoteSummary&);
// The order of these entries is both the key order of a record object and the column order of the
// notes list.
constexpr std::pair<std::string_view, WriteValue> kColumns[] = {
    {"id", [](std::string& out, const vault::NoteSummary& n) { fmt::format_to(std::back_inserter(out), "{}", n.id); }},
    {"path", [](std::string& out, const vault::NoteSummary& n) { append_json_string(out, n.path); }},
    {"title", [](std::string& out, const vault::NoteSummary& n) { append_json_string(out, n.title); }},
    {"created", [](std::string& out, const vault::NoteSummary& n) { append_json_string(out, n.created); }},
    {"modified", [](std::string& out, const vault::NoteSummary& n) { append_json_string(out, n.modified); }},
    {"tags", [](std::string& out, const vault::NoteSummary& n) { append_json_string(out, n.tags); }},
    {"body_start", [](std::string& out, const vault::NoteSummary& n) { append_json_string(out, n.body_start); }},
    {"words", [](std::string& out, const vault::NoteSummary& n) { fmt::format_to(std::back_inserter(out), "{}", n.words); }},
    {"accent", [](std::string& out, const vault::NoteSummary& n) { append_optional(out, n.accent); }},
    {"cover_image", [](std::string& out, const vault::NoteSummary& n) { append_optional(out, n.cover_image); }},
    {"subtitle", [](std::string& out, const vault::NoteSummary& n) { append_optional(out, n.subtitle); }},
};
constexpr std::size_t kColumnCount = std::size(kColumns);

void append_page_record(std::string& out, const vault::NoteSummary& n) {
  out += '{';
  for (const auto& column : kColumns) {
    // A comma goes before every column but the first, found by comparing addresses with the
    // array's start.
    if (&column != kColumns) out += ',';
    out += '"';
    out += column.first;
    out += "\":";
    column.second(out, n);
  }
  out += '}';
}

std::string records_json(const std::vector<vault::NoteRecord>& notes) {
  std::size_t size = 2;
  // The reserve is an estimate of title, path and 512 bytes per note; the string still grows past
  // it if needed.
  for (const auto& n : notes) size += n.title.size() + n.path.size() + 512;
  std::string out;
  out.reserve(size);
  out += '[';
  for (const auto& n : notes) {
    if (&n != notes.data()) out += ',';
    append_page_record(out, summarize(n));
  }
  out += ']';
  return out;
}

// One column's array, the key before it.
std::string column_json(std::size_t column, const std::vector<vault::NoteSummary>& notes) {
  const auto& [key, write] = kColumns[column];
  std::string out;
  out.reserve(key.size() + 4 + notes.size() * 8);
  out += '"';
  out += key;
  out += "\":[";
  for (const auto& n : notes) {
    if (&n != notes.data()) out += ',';
    write(out, n);
  }
  out += ']';
  return out;
}

// Below this many notes the columns are written on the calling thread.
constexpr std::size_t kColumnsOnThreads = 4096;

}  // namespace

void summarize_body(std::string_view body_text, vault::NoteSummary& into) {
  // Valid UTF-8 is read in place with no copy; otherwise the repaired copy is read, so the
  // character walk decodes the repaired text.
  const std::string lossy = is_valid_utf8(body_text) ? std::string() : utf8_lossy(body_text);
  const std::string_view body = lossy.empty() ? body_text : std::string_view(lossy);
  into.body_start = body_start(body);
  into.words = static_cast<std::int64_t>(word_count(body));
}

vault::NoteSummary summarize(const vault::NoteRecord& row) {
  // body_start and words start empty and zero and are filled from the body text just below.
  vault::NoteSummary n{row.id,        row.path,     row.title, row.created, row.modified, row.tags, {}, 0,
                       row.accent, row.cover_image, row.subtitle};
  summarize_body(row.body_text, n);
  return n;
}

std::string note_records_json(const std::vector<vault::NoteRecord>& notes) { return records_json(notes); }

std::string notes_list_json(const std::vector<vault::NoteSummary>& notes) {
  std::array<std::string, kColumnCount> columns;
  // Below kColumnsOnThreads every column is built on the calling thread, one after another.
  if (notes.size() < kColumnsOnThreads) {
    for (std::size_t c = 0; c < kColumnCount; ++c) columns[c] = column_json(c, notes);
  } else {
    // The list of a large vault is tens of megabytes: a thread per column.
    std::vector<std::jthread> writers;
    // Column 0 is left for the calling thread; each thread writes only its own element of columns,
    // and the jthreads join when writers leaves scope, before any column is read below.
    for (std::size_t c = 1; c < kColumnCount; ++c) {
      writers.emplace_back([&columns, &notes, c] { columns[c] = column_json(c, notes); });
    }
    columns[0] = column_json(0, notes);
  }
  // Two braces, at most one comma per column, and the columns themselves.
  std::size_t size = 2 + kColumnCount;
  for (const auto& c : columns) size += c.size();
  std::string out;
  out.reserve(size);
  out += '{';
  for (const auto& c : columns) {
    if (&c != columns.data()) out += ',';
    out += c;
  }
  out += '}';
  return out;
}

// Each entry becomes an object with name, path and the two flags as JSON booleans; 96 bytes per
// entry is only a reserve.
std::string file_entries_json(const std::vector<FileEntry>& entries) {
  std::string out;
  out.reserve(2 + entries.size() * 96);
  out += '[';
  for (const auto& e : entries) {
    if (&e != entries.data()) out += ',';
    out += "{\"name\":";
    append_json_string(out, e.name);
    out += ",\"path\":";
    append_json_string(out, e.path);
    out += e.is_dir ? ",\"is_dir\":true" : ",\"is_dir\":false";
    out += e.is_brenik_note ? ",\"is_brenik_note\":true}" : ",\"is_brenik_note\":false}";
  }
  out += ']';
  return out;
}

std::string note_record_json(const vault::NoteRecord& note) {
  std::string out;
  append_page_record(out, summarize(note));
  return out;
}

}  // namespace brenik::app
