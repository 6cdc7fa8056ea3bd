#include "brenik/app/reply_json.h"

#include <gtest/gtest.h>

#include "brenik/json.h"

namespace brenik::app {
namespace {

// What nlohmann's own compact writer makes of the same records.
std::string reference(const std::vector<vault::NoteRecord>& notes) {
  nlohmann::ordered_json j = nlohmann::ordered_json::array();
  for (const auto& n : notes) j.push_back(brenik::to_json(n));
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

TEST(ReplyJson, NoteRecordsMatchTheLibrarysWriter) {
  std::string controls;
  for (char c = 1; c < 0x20; ++c) controls += c;
  controls += '\x7f';
  const std::vector<std::vector<vault::NoteRecord>> cases = {
      {},
      {{1, "a.html", "A", "", "", "", "", std::nullopt, std::nullopt, std::nullopt}},
      {{-5, "ü/ß \"q\" \\ / .html", "Tom &amp; <b>", "c", "m", "t1,t2", "line\nnext\ttab\r" + controls,
        "#b14358", "img/c.png", "sub…"},
       {9'007'199'254'740'993, std::string("bad\xff\xfe utf8\xc3", 11), "x", "", "", "", "",
        std::string("\xe2\x82", 2), std::nullopt, ""}},
  };
  for (const auto& notes : cases) EXPECT_EQ(note_records_json(notes), reference(notes));
}

}  // namespace
}  // namespace brenik::app
