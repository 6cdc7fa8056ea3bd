/*
 * Tests Args, the reader of a command's JSON arguments, and the vault path rules. Each getter
 * returns either the value or an error text of the form "invalid args `key` for command `name`:
 * ..."; the tail names what was found, including a missing key or a document that is no object.
 * check_vault_path and check_writable_path are run against tables of accepted and refused path
 * texts.
 */
#include "brenik/app/args.h"

#include <gtest/gtest.h>

namespace brenik::app {
namespace {

// An empty string is a valid value. A top-level array is reported like a missing key, not as a
// type error.
TEST(Args, TextReadsStringsAndNamesWhatIsWrong) {
  struct Case {
    const char* json;
    std::string want;  // the value, or the rejection text
    bool ok;
  };
  const Case cases[] = {
      {R"({"path":"a.html"})", "a.html", true},
      {R"({"path":"","other":1})", "", true},
      {R"({})", "invalid args `path` for command `open_note`: command open_note missing required key path",
       false},
      {R"({"path":null})", "invalid args `path` for command `open_note`: invalid type: null, expected a string",
       false},
      {R"({"path":5})", "invalid args `path` for command `open_note`: invalid type: integer `5`, expected a string",
       false},
      {R"({"path":1.5})",
       "invalid args `path` for command `open_note`: invalid type: floating point `1.5`, expected a string", false},
      {R"({"path":true})",
       "invalid args `path` for command `open_note`: invalid type: boolean `true`, expected a string", false},
      {R"({"path":["a"]})", "invalid args `path` for command `open_note`: invalid type: sequence, expected a string",
       false},
      {R"({"path":{}})", "invalid args `path` for command `open_note`: invalid type: map, expected a string", false},
      {R"([1,2])", "invalid args `path` for command `open_note`: command open_note missing required key path",
       false},
  };
  for (const auto& c : cases) {
    auto got = Args::parse("open_note", c.json).text("path");
    ASSERT_EQ(got.has_value(), c.ok) << c.json;
    EXPECT_EQ(c.ok ? *got : got.error(), c.want) << c.json;
  }
}

// A parse failure does not surface from Args::parse itself; it is reported by the first getter
// called, with that getter's key in the prefix. Only the prefix is checked here.
TEST(Args, UnreadableJsonIsReportedForTheFirstKey) {
  auto got = Args::parse("open_note", "{\"path\":").text("path");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("invalid args `path` for command `open_note`: ")) << got.error();
}

// Both null and a missing key give nullopt, but a value of the wrong type is still an error.
TEST(Args, OptionalTextTreatsNullAndMissingAsAbsent) {
  EXPECT_EQ(Args::parse("list_directory", "{}").optional_text("relPath").value(), std::nullopt);
  EXPECT_EQ(Args::parse("list_directory", R"({"relPath":null})").optional_text("relPath").value(), std::nullopt);
  EXPECT_EQ(Args::parse("list_directory", R"({"relPath":"a"})").optional_text("relPath").value(), "a");
  auto wrong = Args::parse("list_directory", R"({"relPath":3})").optional_text("relPath");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(),
            "invalid args `relPath` for command `list_directory`: invalid type: integer `3`, expected a string");
}

// A single string is not wrapped into a list, and a wrongly typed element is reported under the
// list's key.
TEST(Args, TextListWantsAnArrayOfStrings) {
  EXPECT_EQ(Args::parse("save_note", R"({"tags":["a","b"]})").text_list("tags").value(),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(Args::parse("save_note", R"({"tags":[]})").text_list("tags").value().empty());
  auto one = Args::parse("save_note", R"({"tags":"a"})").text_list("tags");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error(), "invalid args `tags` for command `save_note`: invalid type: string \"a\", expected a sequence");
  auto mixed = Args::parse("save_note", R"({"tags":["a",1]})").text_list("tags");
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error(), "invalid args `tags` for command `save_note`: invalid type: integer `1`, expected a string");
}

// Accepted paths are normalised by dropping "." components and doubled or trailing slashes, while
// as_passed keeps the text unchanged. Any ".." component is refused, even one that stays inside;
// names such as "..." or "..a" are ordinary. Absolute paths and an embedded NUL are refused too.
// The error always shows the text as passed.
TEST(VaultPathRule, RefusesAbsoluteClimbingAndNulPaths) {
  struct Case {
    std::string text;
    bool ok;
    std::string normalised;
  };
  const Case cases[] = {
      {"a.html", true, "a.html"},
      {"", true, ""},
      {"ideas/plan.html", true, "ideas/plan.html"},
      {"./ideas//plan.html/", true, "ideas/plan.html"},
      {"a/./b", true, "a/b"},
      {"...", true, "..."},
      {"..a/b", true, "..a/b"},
      {"a\\..\\b", true, "a\\..\\b"},  // a backslash is an ordinary character here
      {"/etc/passwd", false, ""},
      {"..", false, ""},
      {"../x.html", false, ""},
      {"a/../../x.html", false, ""},
      {"a/../b.html", false, ""},  // a ".." component, although it stays inside
      {"a/..", false, ""},
      {std::string("a\0b.html", 8), false, ""},
  };
  for (const auto& c : cases) {
    auto got = check_vault_path(c.text);
    ASSERT_EQ(got.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(got->normalised, c.normalised) << c.text;
      EXPECT_EQ(got->as_passed, c.text);
    } else {
      EXPECT_EQ(got.error().display(), "Invalid vault path: " + c.text);
    }
  }
}

// Writes into .brenik are refused only at the vault root, whatever the spelling ("./", a trailing
// slash). The same folder nested deeper, or a name that merely starts with .brenik, may be
// written.
TEST(VaultPathRule, WritesIntoTheIndexFolderAreRefused) {
  for (const char* text : {".brenik", ".brenik/index.db", "./.brenik/x.html", ".brenik/"}) {
    auto got = check_writable_path(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().display(), std::string("Invalid vault path: ") + text);
    EXPECT_TRUE(check_vault_path(text)) << text;  // reading is not refused
  }
  EXPECT_TRUE(check_writable_path("a/.brenik/x.html"));
  EXPECT_TRUE(check_writable_path(".brenikx/x.html"));
}

}  // namespace
}  // namespace brenik::app
