/*
 * Tests for the settings reader and writer. The fixture points XDG_CONFIG_HOME at a fresh
 * temporary folder. put writes raw bytes to the expected settings path and file reads them back.
 * Each test can then check the exact bytes that load, save, update or set_last_vault_path leave
 * behind. A refused or failed change must leave those bytes untouched.
 */
#include "settings_rw.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace brenik::cli::settings_rw {
namespace {

namespace stdfs = std::filesystem;

class SettingsRwTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (stdfs::temp_directory_path() / "settings-rw-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, hence the writable buffer from data(); a null return
    // fails SetUp and so the test.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    // The old value is kept only when the variable is set, so TearDown can tell restoring apart
    // from unsetting.
    if (const char* v = std::getenv("XDG_CONFIG_HOME")) old_xdg_ = v;
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    // The settings file is expected at this path below the overridden config folder.
    path_ = root_ / "com.corvalen.brenik/settings.json";
  }
  void TearDown() override {
    if (old_xdg_) {
      ::setenv("XDG_CONFIG_HOME", old_xdg_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    stdfs::remove_all(root_);
  }
  void put(const std::string& text) {
    stdfs::create_directories(path_.parent_path());
    std::ofstream(path_, std::ios::binary) << text;
  }
  std::optional<std::string> file() const {
    // Returns nullopt when there is no file, so a missing file and an empty one stay distinct in
    // comparisons.
    if (!stdfs::exists(path_)) return std::nullopt;
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  stdfs::path root_, path_;
  std::optional<std::string> old_xdg_;
};

TEST_F(SettingsRwTest, LoadShapes) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> value;  // compact JSON; nullopt: fails
    ErrorKind kind = ErrorKind::Parse;
  };
  // Missing, empty and whitespace-only files load as an empty object, and a document that is no
  // object loads as it is. A trailing comma, a repeated key and a byte that is not UTF-8 all fail,
  // the last as an Io error rather than Parse.
  const Case cases[] = {
      {std::nullopt, "{}"},
      {"", "{}"},
      {" \n\t", "{}"},
      {"[]", "[]"},
      {"3", "3"},
      {R"({"b":1,"a":{"y":2,"x":[]}})", R"({"a":{"x":[],"y":2},"b":1})"},
      {"{", std::nullopt, ErrorKind::Parse},
      {"{\"a\":1,}", std::nullopt, ErrorKind::Parse},
      {R"({"a":1,"b":{"c":2,"c":3}})", std::nullopt, ErrorKind::Parse},
      {"{\"a\":\"\xFF\"}", std::nullopt, ErrorKind::Io},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("(no file)"));
    // Removing the folder first makes a nullopt text mean no file at all, not the previous case's
    // file.
    stdfs::remove_all(path_.parent_path());
    if (c.text) put(*c.text);
    auto doc = load();
    if (c.value) {
      ASSERT_TRUE(doc) << doc.error().display();
      // dump is compact with sorted keys, so the nested case written with b first comes back as
      // {"a":{"x":[],"y":2},"b":1}.
      EXPECT_EQ(doc->dump(), *c.value);
    } else {
      ASSERT_FALSE(doc);
      EXPECT_EQ(doc.error().kind(), c.kind);
      // The error says which file: the person has to find it to mend it.
      EXPECT_TRUE(doc.error().message().starts_with(path_.string() + ": ")) << doc.error().message();
    }
  }
}

TEST_F(SettingsRwTest, SaveIsPrettySortedWithoutFinalNewline) {
  struct Case {
    std::string json;
    std::string file;
  };
  const Case cases[] = {
      {"{}", "{}"},
      {"[]", "[]"},
      {R"({"z":1,"favorites":{"/v":["b","a"]},"empty":{},"last_vault_path":"/v"})",
       "{\n  \"empty\": {},\n  \"favorites\": {\n    \"/v\": [\n      \"b\",\n      \"a\"\n    ]\n  },\n"
       "  \"last_vault_path\": \"/v\",\n  \"z\": 1\n}"},
  };
  for (const auto& c : cases) {
    // Each save replaces the previous file; keys come out sorted with two-space indent while array
    // order stays, as "b" before "a" shows.
    ASSERT_TRUE(save(nlohmann::json::parse(c.json)));
    EXPECT_EQ(file(), c.file);
  }
}

TEST_F(SettingsRwTest, SetLastVaultPathKeepsOtherKeys) {
  put(R"({"z":1,"favorites":{},"last_vault_path":{"old":true}})");
  // The old object under last_vault_path is replaced by the string, while z and favorites survive
  // in sorted order.
  ASSERT_TRUE(set_last_vault_path("/vault"));
  EXPECT_EQ(file(), "{\n  \"favorites\": {},\n  \"last_vault_path\": \"/vault\",\n  \"z\": 1\n}");
}

// Members this tool does not own keep their numbers as written; a number
// the change sets is written fresh.
TEST_F(SettingsRwTest, UpdateKeepsNumbersAsWritten) {
  put(R"({"z":1e5,"list":[1.50,-0.0,2E-3,[7.0]],"o":{"d/e~f":1.0e0},"big":12345678901234567890123,)"
      R"("last_vault_path":null,"changed":0.5,"i":-0})");
  // Only last_vault_path and changed are set. Every other number must keep its spelling, such as
  // 1e5, 1.50 and the integer too large for 64 bits, while i's -0 comes back as 0.
  ASSERT_TRUE(update([](nlohmann::json& doc) -> Status {
    doc["last_vault_path"] = "/v";
    doc["changed"] = 0.25;
    return {};
  }));
  EXPECT_EQ(file(),
            "{\n  \"big\": 12345678901234567890123,\n  \"changed\": 0.25,\n  \"i\": 0,\n"
            "  \"last_vault_path\": \"/v\",\n  \"list\": [\n    1.50,\n    -0.0,\n    2E-3,\n    [\n      7.0\n    ]\n  ],\n"
            "  \"o\": {\n    \"d/e~f\": 1.0e0\n  },\n  \"z\": 1e5\n}");
}

TEST_F(SettingsRwTest, SetLastVaultPathOnAMissingOrBlankDocument) {
  for (const auto& text : {std::optional<std::string>(), std::optional<std::string>("  ")}) {
    stdfs::remove_all(path_.parent_path());
    if (text) put(*text);
    ASSERT_TRUE(set_last_vault_path("/v"));
    // Both a missing file and a blank one end up as a one-key object.
    EXPECT_EQ(file(), "{\n  \"last_vault_path\": \"/v\"\n}");
  }
}

TEST_F(SettingsRwTest, SetLastVaultPathRefusesADocumentThatIsNoObject) {
  for (const char* text : {"[]", "\"x\"", "null"}) {
    put(text);
    auto set = set_last_vault_path("/v");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().display(), "Parse error: settings.json is not a JSON object");
    EXPECT_EQ(file(), std::string(text));
  }
}

TEST_F(SettingsRwTest, UpdateWritesNothingWhenTheChangeFails) {
  put(R"({"a":1})");
  auto changed = update([](nlohmann::json& doc) -> Status {
    doc["b"] = 2;
    // The callback changes doc before failing, so an unchanged file shows the change was dropped
    // rather than half written.
    return fail(BrenikError::parse("no"));
  });
  ASSERT_FALSE(changed);
  EXPECT_EQ(file(), R"({"a":1})");
}

// A document the tool cannot use is never written over, whatever the change.
TEST_F(SettingsRwTest, UpdateLeavesADocumentThatCannotBeUsedAlone) {
  // A trailing comma and a repeated favorites key: each fails as Parse, with the settings path in
  // the message.
  for (const char* text : {"{\"favorites\": {\"/v\": [\"a.html\"]},}", R"({"favorites":{},"favorites":{"/v":["a.html"]}})"}) {
    SCOPED_TRACE(text);
    put(text);
    auto set = set_last_vault_path("/v");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().kind(), ErrorKind::Parse);
    EXPECT_NE(set.error().message().find(path_.string()), std::string::npos) << set.error().message();
    EXPECT_EQ(file(), std::string(text));
  }
}

}  // namespace
}  // namespace brenik::cli::settings_rw
