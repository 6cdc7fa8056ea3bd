/*
 * Checks the hand-written JSON writers for note records, the notes list and file entries against
 * nlohmann's compact output of the same values. The inputs include control characters, quotes,
 * non-ASCII text and invalid UTF-8. Each writer is compared as a whole string, so key order,
 * spacing and escaping must match exactly. It also pins how a note's body is cut down to
 * body_start and counted into words.
 */
#include "brenik/app/reply_json.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brenik/json.h"

namespace brenik::app {
namespace {

// What nlohmann's own compact writer makes of the same records, with the
// body's start and word count in place of the body.
std::string reference(const std::vector<vault::NoteRecord>& notes, const std::vector<int>& words) {
  nlohmann::ordered_json j = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < notes.size(); ++i) {
    nlohmann::ordered_json page;
    const nlohmann::ordered_json full = brenik::to_json(notes[i]);
    for (auto& [key, value] : full.items()) {
      if (key != "body_text") {
        page[key] = value;
        continue;
      }
      // The whole body is put in as body_start, so every body in these cases must be short enough
      // for the writer to keep it entire.
      page["body_start"] = value;
      page["words"] = words[i];
    }
    j.push_back(page);
  }
  // Compact form (indent -1), non-ASCII left unescaped, and bytes that are not UTF-8 replaced
  // rather than raising an error.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

TEST(ReplyJson, NoteRecordsMatchTheLibrarysWriter) {
  std::string controls;
  // Every control character from 0x01 to 0x1f plus DEL, so each escape the writer picks is
  // compared.
  for (char c = 1; c < 0x20; ++c) controls += c;
  controls += '\x7f';
  struct Case {
    std::vector<vault::NoteRecord> notes;
    std::vector<int> words;
  };
  // Cases run from no notes, through one note with every optional empty, to two notes with
  // escapes, markup, an id far beyond 32 bits and byte runs that are not valid UTF-8, one of them
  // cut short at the end.
  const std::vector<Case> cases = {
      {{}, {}},
      {{{1, "a.html", "A", "", "", "", "", std::nullopt, std::nullopt, std::nullopt}}, {0}},
      {{{-5, "ü/ß \"q\" \\ / .html", "Tom &amp; <b>", "c", "m", "t1,t2", "line\nnext\ttab\r" + controls,
         "#b14358", "img/c.png", "sub…"},
        {9'007'199'254'740'993, std::string("bad\xff\xfe utf8\xc3", 11), "x", "", "", "", "",
         std::string("\xe2\x82", 2), std::nullopt, ""}},
       {5, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(note_records_json(c.notes), reference(c.notes, c.words));
}

// The notes list is the same records in columns; a large list is written on
// several threads and must come out the same.
TEST(ReplyJson, NotesListHoldsTheRecordsInColumns) {
  std::vector<vault::NoteRecord> many;
  for (int i = 0; i < 5000; ++i) {
    many.push_back({i, fmt::format("f{}/n{}.html", i % 7, i), fmt::format("Title {}", i), "c", fmt::format("m{}", i),
                    i % 3 ? "a,b" : "", fmt::format("body {} words here", i), i % 5 ? std::nullopt : std::optional<std::string>("#aa0000"),
                    std::nullopt, i % 2 ? std::optional<std::string>("sub") : std::nullopt});
  }
  const std::vector<std::vector<vault::NoteRecord>> cases = {
      {},
      {{-5, "ü/ß \"q\" \\ / .html", "Tom &amp; <b>", "c", "m", "t1,t2", "line\nnext", "#b14358", "img/c.png", "sub…"},
       {7, std::string("bad\xff.html", 8), "x", "", "", "", "", std::string("\xe2\x82", 2), std::nullopt, ""}},
      many,
  };
  for (const auto& notes : cases) {
    std::vector<vault::NoteSummary> summaries;
    // Keys are set up front in this order, so an empty list still yields eleven empty arrays and
    // each record's values land in the column of their key.
    nlohmann::ordered_json expected = nlohmann::ordered_json::object();
    for (const char* key : {"id", "path", "title", "created", "modified", "tags", "body_start", "words", "accent",
                            "cover_image", "subtitle"}) {
      expected[key] = nlohmann::ordered_json::array();
    }
    for (const auto& n : notes) {
      summaries.push_back(summarize(n));
      // Each column value comes from note_record_json of the same note, so the list writer must
      // agree with the record writer on every field.
      const auto record = nlohmann::ordered_json::parse(note_record_json(n));
      for (auto& [key, value] : record.items()) expected[key].push_back(value);
    }
    EXPECT_EQ(notes_list_json(summaries),
              expected.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  }
}

// File entries carry a control byte, quotes, a backslash and a lone 0xff byte in both name and
// path.
TEST(ReplyJson, FileEntriesMatchTheLibrarysWriter) {
  const std::vector<std::vector<FileEntry>> cases = {
      {},
      {{"a", "a", true, false}},
      {{"ü \"q\" \\ \x01.html", "d/ü \"q\" \\ \x01.html", false, true},
       {std::string("bad\xff.html", 8), std::string("d/bad\xff.html", 10), false, false}},
  };
  for (const auto& entries : cases) {
    nlohmann::ordered_json j = nlohmann::ordered_json::array();
    for (const auto& e : entries) j.push_back(to_json(e));
    EXPECT_EQ(file_entries_json(entries), j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  }
}

// A card's excerpt is the first 80 characters of the collapsed text and "…"
// when there are more: the start must hold the 81st, and no more is sent.
TEST(ReplyJson, BodyStartHoldsWhatAnExcerptNeedsAndWordsCountTheWholeBody) {
  const std::string eighty(80, 'a');
  const std::string long_text = std::string(40, 'b') + " \n\t " + std::string(41, 'c') + " tail words here";
  struct Case {
    std::string body;
    std::string start;
    int words;
  };
  // Eighty characters, alone or with trailing spaces, stay whole; an 81st letter is kept and
  // anything past it dropped, so eighty + "xy z" keeps only the "x" yet counts two words, while
  // U+00A0 and U+3000 split words like a space.
  const Case cases[] = {
      {"", "", 0},
      {" \n ", " \n ", 0},
      {"one  two\u00a0three\u3000four\ufeff five", "one  two\u00a0three\u3000four\ufeff five", 5},
      {eighty, eighty, 1},
      {eighty + "  ", eighty + "  ", 1},
      {eighty + "x", eighty + "x", 1},
      {eighty + "xy z", eighty + "x", 2},
      {long_text, std::string(40, 'b') + " \n\t " + std::string(41, 'c'), 5},
      // Characters, not bytes: 81 two-byte letters are kept whole.
      {std::string(100, ' ') + [] { std::string s; for (int i = 0; i < 90; ++i) s += "\u00e9"; return s; }(),
       std::string(100, ' ') + [] { std::string s; for (int i = 0; i < 81; ++i) s += "\u00e9"; return s; }(), 1},
      // NEL is no white space to a script.
      {"a\u0085b", "a\u0085b", 1},
  };
  for (const auto& c : cases) {
    // Only the body varies; the page is parsed back so body_start and words are compared as
    // values.
    const vault::NoteRecord note{1, "n.html", "N", "", "", "", c.body, std::nullopt, std::nullopt, std::nullopt};
    const auto page = nlohmann::json::parse(note_record_json(note));
    EXPECT_EQ(page["body_start"], c.start) << c.body;
    EXPECT_EQ(page["words"], c.words) << c.body;
    EXPECT_FALSE(page.contains("body_text"));
  }
}

}  // namespace
}  // namespace brenik::app
