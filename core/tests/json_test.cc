/*
 * Tests the JSON forms of vault records, metadata and errors by their exact dumped text, which
 * fixes field order and the use of null for absent optionals. Also tests UTF-8 checking and lossy
 * repair, and compares the hand-written string escaper with nlohmann::json's own writer at every
 * byte offset.
 */
#include "brenik/json.h"

#include <gtest/gtest.h>

namespace brenik {
namespace {

TEST(JsonTest, NoteRecordKeepsFieldOrderAndNullCover) {
  vault::NoteRecord r;
  r.id = 7;
  r.path = "a.html";
  r.title = "A";
  // Unset string fields dump as empty strings, while unset optional cover fields dump as null.
  EXPECT_EQ(to_json(r).dump(),
            R"({"id":7,"path":"a.html","title":"A","created":"","modified":"","tags":"",)"
            R"("body_text":"","accent":null,"cover_image":null,"subtitle":null})");
}

TEST(JsonTest, EmptyMetaHasEmptyArrayAndObject) {
  vault::NoteMeta m{.version = "1", .title = "T", .created = "c", .modified = "m", .tags = {}, .extra = {}};
  EXPECT_EQ(to_json(m).dump(),
            R"({"version":"1","title":"T","created":"c","modified":"m","tags":[],"extra":{}})");
}

TEST(JsonTest, RecordsAndErrors) {
  EXPECT_EQ(to_json(vault::SearchResult{"p.html", "T", "<mark>x</mark>"}).dump(),
            R"({"path":"p.html","title":"T","snippet":"<mark>x</mark>"})");
  EXPECT_EQ(to_json(vault::BrokenLink{"s.html", "t"}).dump(), R"({"source_path":"s.html","target_name":"t"})");
  EXPECT_EQ(to_json(vault::NoteCover{"#b14358", std::nullopt, "sub"}).dump(),
            R"({"accent":"#b14358","cover_image":null,"subtitle":"sub"})");
  // An error dumps as its display message in a JSON string, not as an object.
  EXPECT_EQ(to_json(BrenikError::not_found("a/b.html")).dump(), R"("Note not found: a/b.html")");
}

TEST(Utf8Test, LossyReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in;
    std::string out;
  };
  // r is U+FFFD, the replacement character, in UTF-8.
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xE2\x82", r},                         // truncated three-byte sequence: one replacement
      {"\xE2\x82" "A", r + "A"},
      {"\xED\xA0\x80", r + r + r},             // surrogate: each byte on its own
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC0\xAF", r + r},                     // overlong
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    // Input is valid exactly when lossy repair leaves it unchanged.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

// The string writer skips plain text eight bytes at a time: what needs
// escaping, multi-byte characters and invalid bytes at every offset of a
// word must come out as the library writes them.
TEST(JsonStringTest, MatchesTheLibrarysWriterAtEveryOffset) {
  const std::string specials[] = {"\"", "\\", "\n", "\t", std::string(1, '\x01'), "\x1f", "\x7f", "/",
                                  "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF", "\xE2\x82", "\xED\xA0\x80"};
  for (const std::string& special : specials) {
    for (std::size_t at = 0; at < 20; ++at) {
      // The text is 20 filler bytes around the special, with the special starting at each offset
      // from 0 to 19, so it meets every position in an eight-byte word.
      const std::string text = std::string(at, 'a') + special + std::string(19 - at, 'b');
      std::string out = "prefix";
      append_json_string(out, text);
      // Compact output with no ASCII escaping and invalid bytes replaced is the form the escaper
      // must match.
      EXPECT_EQ(out, "prefix" + nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
          << at;
    }
  }
}

}  // namespace
}  // namespace brenik
