/*
 * Runs the favorites command (add, list, remove) against a sandbox vault and checks its output,
 * exit status and the settings document it rewrites. Favourites are kept under favorites, keyed by
 * the vault's path. Entries are stored with a .html suffix and listed by slug without it. The
 * tests cover how several spellings of one note become one entry, that unrelated keys survive a
 * rewrite, what happens to malformed or hostile documents, and that a failed command leaves the
 * file as it was.
 */
#include "cmd/favorites.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "cli_harness.h"

namespace brenik::cli::testing {
namespace {

using ::testing::ElementsAre;

// The settings document as the tool writes it: sorted keys, two-space indent, no final newline.
std::string pretty(const std::string& json_text) { return nlohmann::json::parse(json_text).dump(2); }

// A check that the vault's favourites are exactly value (a JSON array text).
std::function<void(const Sandbox&)> key_holds(std::string value) {
  // The lambda captures value by copy, so the check can run after key_holds returns. The expected
  // text is a document with only this vault's key, so any other leftover key or vault entry also
  // fails the check.
  return [value](const Sandbox& sb) {
    EXPECT_EQ(sb.read_settings(), pretty(R"({"favorites":{")" + sb.vault() + "\":" + value + "}}"));
  };
}

TEST(Favorites, AddListRemoveKeepOtherKeys) {
  Sandbox sb;
  const std::string key = sb.vault();
  // Keys are seeded out of order at both depths ("zeta" before "favorites", "b" before "a"), and
  // there is a list for a second vault. The exact comparison below then shows that values and the
  // other vault survive while keys come back sorted at every level.
  sb.write_settings(R"({"zeta":[1,{"b":2,"a":1}],"last_vault_path":"/v","favorites":{"/other":["x"]}})");
  // All four spellings name one note. The first add stores ideas/plan.html and the next three add
  // nothing, so the written list keeps a single entry.
  for (const char* slug : {"ideas/plan", "ideas/plan", "ideas/plan.html", "./ideas//plan"}) {
    expect_run(sb.in_vault({"favorites", "add", slug}), 0, {"{\"ok\":true}"}, "");
  }
  // A bare slug is stored with the suffix, as lt.html, and listed without it.
  expect_run(sb.in_vault({"favorites", "add", "lt"}), 0, {"{\"ok\":true}"}, "");
  // The list prints entries in stored order, one JSON object per line.
  expect_run(sb.in_vault({"favorites", "list"}), 0, {"{\"slug\":\"ideas/plan\"}", "{\"slug\":\"lt\"}"}, "");
  // The whole file is compared, not parsed: two-space indent, sorted keys in nested objects too,
  // and no newline after the closing brace.
  EXPECT_EQ(sb.read_settings(),
            "{\n"
            "  \"favorites\": {\n"
            "    \"/other\": [\n"
            "      \"x\"\n"
            "    ],\n"
            "    \"" + key + "\": [\n"
            "      \"ideas/plan.html\",\n"
            "      \"lt.html\"\n"
            "    ]\n"
            "  },\n"
            "  \"last_vault_path\": \"/v\",\n"
            "  \"zeta\": [\n"
            "    1,\n"
            "    {\n"
            "      \"a\": 1,\n"
            "      \"b\": 2\n"
            "    }\n"
            "  ]\n"
            "}");

  // Removal accepts the suffixed spelling of a note that was added bare.
  expect_run(sb.in_vault({"favorites", "remove", "lt.html"}), 0, {"{\"ok\":true}"}, "");
  expect_run(sb.in_vault({"favorites", "list"}), 0, {"{\"slug\":\"ideas/plan\"}"}, "");
}

// Whatever spelling named a note, it is one favourite: adding it again adds
// nothing, and removing it by any spelling unstars it, also in lists written
// before entries were made alike.
TEST(Favorites, OneEntryPerNote) {
  // Builds a setup that writes only this vault's list, given as raw JSON text. The inner lambda
  // copies list so it stays valid after stored returns.
  const auto stored = [](std::string list) {
    return [list](Sandbox& sb) { sb.write_settings(R"({"favorites":{")" + sb.vault() + "\":" + list + "}}"); };
  };
  // An entry already stored keeps its spelling. Adding lt.html over a stored lt leaves lt, and
  // listing lt and lt.html together prints lt once, so two entries match when they name the same
  // note, whatever their spelling.
  run_cases({
      {.name = "added as the desktop stores it",
       .args = {"favorites", "add", "lt"},
       .out = {"{\"ok\":true}"},
       .check = key_holds(R"(["lt.html"])")},
      {.name = "a second spelling adds nothing",
       .setup = stored(R"(["lt.html"])"),
       .args = {"favorites", "add", "./lt"},
       .out = {"{\"ok\":true}"},
       .check = key_holds(R"(["lt.html"])")},
      {.name = "an old bare entry counts",
       .setup = stored(R"(["lt"])"),
       .args = {"favorites", "add", "lt.html"},
       .out = {"{\"ok\":true}"},
       .check = key_holds(R"(["lt"])")},
      {.name = "removing one spelling removes every one",
       .setup = stored(R"(["lt","a.html","lt.html"])"),
       .args = {"favorites", "remove", "lt"},
       .out = {"{\"ok\":true}"},
       .check = key_holds(R"(["a.html"])")},
      {.name = "listed once, by its slug",
       .setup = stored(R"(["lt","lt.html","b/c.html"])"),
       .args = {"favorites", "list"},
       .out = {"{\"slug\":\"lt\"}", "{\"slug\":\"b/c\"}"}},
      {.name = "a name outside the vault is refused",
       .args = {"favorites", "add", "../x"},
       .status = 1,
       .err = "{\"error\":\"invalid_vault\",\"message\":\"Invalid vault path: Target is outside the vault: ../x\","
              "\"code\":1}"},
  });
}

// The vault is named through a directory symlink in one run and by its own path in the next. Both
// must reach one list.
TEST(Favorites, OneListWhicheverPathNamesTheVault) {
  Sandbox sb;
  const std::string link = sb.root() + "/vault-link";
  std::filesystem::create_directory_symlink(sb.vault(), link);
  Invocation through_link;
  through_link.args = {"--vault", link, "favorites", "add", "a"};
  expect_run(sb.run(through_link), 0, {"{\"ok\":true}"}, "");
  expect_run(sb.in_vault({"favorites", "list"}), 0, {"{\"slug\":\"a\"}"}, "");
  // The key written is sb.vault(), the link's target and not the link path that was typed, so the
  // list above sees the entry added through the link.
  EXPECT_EQ(sb.read_settings(), pretty(R"({"favorites":{")" + sb.vault() + R"(":["a.html"]}})"));
}

TEST(Favorites, OddDocuments) {
  // Builds a setup that writes the given text verbatim, so the document need not be an object.
  const auto settings = [](std::string text) { return [text](Sandbox& sb) { sb.write_settings(text); }; };
  // Wrong value types get different treatment. add replaces a string value with a list. list
  // prints nothing for a string value or an array document, and skips elements that are not
  // strings. remove keeps non-string elements in place. An array document, or a favorites value
  // that is an array or null, makes add and remove fail with code 5.
  run_cases({
      {.name = "remove of an absent slug still writes the key",
       .args = {"favorites", "remove", "nope"},
       .out = {"{\"ok\":true}"},
       .check = key_holds("[]")},
      {.name = "a string value is replaced by a list",
       .setup = [](Sandbox& sb) { sb.write_settings(R"({"favorites":{")" + sb.vault() + R"(":"odd"}})"); },
       .args = {"favorites", "add", "x"},
       .out = {"{\"ok\":true}"},
       .check = key_holds(R"(["x.html"])")},
      {.name = "list of a string value prints nothing",
       .setup = [](Sandbox& sb) { sb.write_settings(R"({"favorites":{")" + sb.vault() + R"(":"odd"}})"); },
       .args = {"favorites", "list"}},
      {.name = "list skips elements that are no text",
       .setup = [](Sandbox& sb) { sb.write_settings(R"({"favorites":{")" + sb.vault() + R"(":[1,"a",null,"b"]}})"); },
       .args = {"favorites", "list"},
       .out = {"{\"slug\":\"a\"}", "{\"slug\":\"b\"}"}},
      {.name = "remove keeps other elements in order",
       .setup = [](Sandbox& sb) { sb.write_settings(R"({"favorites":{")" + sb.vault() + R"(":[1,"a","b","a"]}})"); },
       .args = {"favorites", "remove", "a"},
       .out = {"{\"ok\":true}"},
       .check = key_holds(R"([1,"b"])")},
      {.name = "no settings file: list prints nothing", .args = {"favorites", "list"}},
      {.name = "document is an array: add fails",
       .setup = settings("[]"),
       .args = {"favorites", "add", "x"},
       .status = 5,
       .err = "{\"error\":\"parse_error\",\"message\":\"Parse error: not an object\",\"code\":5}"},
      {.name = "document is an array: list prints nothing", .setup = settings("[]"), .args = {"favorites", "list"}},
      {.name = "favorites is no object",
       .setup = settings(R"({"favorites":[]})"),
       .args = {"favorites", "remove", "x"},
       .status = 5,
       .err = "{\"error\":\"parse_error\",\"message\":\"Parse error: favorites not object\",\"code\":5}"},
      {.name = "favorites is null",
       .setup = settings(R"({"favorites":null})"),
       .args = {"favorites", "add", "x"},
       .status = 5,
       .err = "{\"error\":\"parse_error\",\"message\":\"Parse error: favorites not object\",\"code\":5}"},
  });
}

// Text that does not parse must fail with parse_error, status 5, and leave the sandbox as it found
// it.
TEST(Favorites, UnreadableDocumentChangesNothing) {
  Sandbox sb;
  sb.write_settings("{not json");
  const State before = sb.snapshot();
  const auto r = sb.in_vault({"favorites", "add", "x"});
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_THAT(r.err, ::testing::StartsWith("{\"error\":\"parse_error\""));
  // The snapshot comparison catches any write, including a rewritten settings file or a created
  // index.
  EXPECT_TRUE(sb.snapshot() == before);
}

// A settings document built to hurt: nested 30,000 deep it is refused with
// a clear error and left as it is; a FIFO in its place is treated as missing
// and never waited on.
TEST(Favorites, HostileDocumentsNeitherCrashNorHang) {
  // 30,000 opening brackets then 30,000 closing ones: valid JSON, nested far past the 512-level
  // limit named in the expected error.
  std::string deep;
  for (int i = 0; i < 30'000; ++i) deep += "[";
  for (int i = 0; i < 30'000; ++i) deep += "]";
  {
    Sandbox sb;
    sb.write_settings(deep);
    const State before = sb.snapshot();
    // Both favorites add and open read the settings document, and each must refuse it the same
    // way.
    const std::vector<std::vector<std::string>> runs = {{"--vault", sb.vault(), "favorites", "add", "x"},
                                                        {"open", sb.vault()}};
    for (const auto& args : runs) {
      // Labels each run by its second-to-last argument: "add" for the first run, "open" for the
      // second.
      SCOPED_TRACE(args[args.size() - 2]);
      const auto r = sb.run(args);
      EXPECT_EQ(r.status, 5) << r.err;
      EXPECT_NE(r.err.find("settings.json is nested deeper than 512 levels"), std::string::npos) << r.err;
      EXPECT_TRUE(sb.snapshot() == before);
    }
  }
  {
    Sandbox sb;
    // The settings path is replaced by a FIFO. Opening a FIFO for reading blocks until a writer
    // appears, so list finishing with status 0 shows the file was never opened.
    sb.write_settings("{}");
    const std::string settings = sb.settings_path();
    std::filesystem::remove(settings);
    ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
    const auto listed = sb.in_vault({"favorites", "list"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.err.find("is not a regular file; settings ignored"), std::string::npos) << listed.err;
    // status also has to succeed with the FIFO still in place.
    EXPECT_EQ(sb.in_vault({"status"}).status, 0);
  }
}

}  // namespace
}  // namespace brenik::cli::testing
