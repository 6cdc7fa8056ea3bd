/*
 * Drives the settings-file helpers against a real temporary folder: documents are written with
 * write_replace, read back with read or load, and changed through update or under Lock, and each
 * test checks what ends up on disk. The fixture makes a fresh folder per test and points path_ two
 * missing levels below it, so the absence and creation of parent folders are always in play. Cases
 * cover what may sit at the path: nothing, a blank or broken document, a folder or a FIFO. The
 * broken ones are expected to be left untouched. Depth limits and locking across threads and
 * processes are checked too.
 */
#include "brenik/settings_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace brenik::settings_file {
namespace {

namespace stdfs = std::filesystem;

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (stdfs::temp_directory_path() / "settings-file-XXXXXX").string();
    // mkdtemp fills in the XXXXXX inside tmpl itself, which is why dir_ is set only after the
    // call; a null return means no folder was made.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // The folders a and b are not created here, so each test starts with the document's parent
    // missing.
    path_ = dir_ / "a" / "b" / "settings.json";
  }
  void TearDown() override { stdfs::remove_all(dir_); }

  std::vector<std::string> names_in_folder() const {
    std::vector<std::string> names;
    // Directory iteration order is unspecified, so the names are sorted before comparison.
    for (const auto& e : stdfs::directory_iterator(path_.parent_path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  stdfs::path dir_, path_;
};

TEST_F(SettingsFileTest, ReadOfAMissingFileIsEmptyAndCreatesNothing) {
  auto text = read(path_);
  ASSERT_TRUE(text);
  EXPECT_FALSE(*text);
  // Reading must not create the parent folders as a side effect.
  EXPECT_FALSE(stdfs::exists(path_.parent_path()));
}

TEST_F(SettingsFileTest, WriteReplaceCreatesFoldersAndLeavesNoTemporaryFile) {
  ASSERT_TRUE(write_replace(path_, "{\n  \"a\": 1\n}"));
  ASSERT_TRUE(write_replace(path_, "{}"));
  auto text = read(path_);
  ASSERT_TRUE(text && *text);
  EXPECT_EQ(**text, "{}");
  // Only the document remains after two replaces, so any temporary file used on the way was
  // renamed or removed.
  EXPECT_EQ(names_in_folder(), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsFileTest, WriteReplaceKeepsTheOldFileWhenItCannotWrite) {
  ASSERT_TRUE(write_replace(path_, "old"));
  // A folder where the document should be: the rename over it fails.
  const stdfs::path blocked = dir_ / "blocked" / "settings.json";
  stdfs::create_directories(blocked / "inside");
  auto written = write_replace(blocked, "new");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), ErrorKind::Io);
  // The failed write leaves the folder and its content in place, and the listing below shows no
  // temporary file beside it.
  EXPECT_TRUE(stdfs::is_directory(blocked / "inside"));
  std::vector<std::string> left;
  for (const auto& e : stdfs::directory_iterator(blocked.parent_path())) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsFileTest, ReadReportsAFolderAsIo) {
  stdfs::create_directories(path_);
  auto text = read(path_);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind(), ErrorKind::Io);
}

TEST_F(SettingsFileTest, ReadTreatsAFifoAsMissingWithoutWaiting) {
  stdfs::create_directories(path_.parent_path());
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  auto text = read(path_);  // would block for ever if it opened the FIFO for reading
  ASSERT_TRUE(text);
  EXPECT_FALSE(text->has_value());
}

// Arrays and objects count; brackets inside strings do not.
TEST(SettingsNestingTest, DeepDocumentsAreRefusedBeforeParsingAndWhenWritten) {
  auto nested = [](std::size_t depth, std::string_view inner = "1") {
    std::string text;
    // Alternates arrays and single-member objects so that depth counts both kinds; for depth 3 the
    // text is [{"k":[1]}].
    for (std::size_t i = 0; i < depth; ++i) text += i % 2 == 0 ? "[" : "{\"k\":";
    text += inner;
    for (std::size_t i = depth; i-- > 0;) text += i % 2 == 0 ? "]" : "}";
    return text;
  };
  struct Case {
    std::string name;
    std::string text;
    bool refused;
  };
  const Case cases[] = {
      {"flat", R"({"favorites":{"/v":["a.html"]}})", false},
      {"at the bound", nested(kMaxNesting), false},
      {"one past it", nested(kMaxNesting + 1), true},
      {"30,000 deep", nested(30'000), true},
      {"brackets in a string", "{\"k\":\"" + std::string(2000, '[') + "\\\"[\"}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Status checked = check_nesting(c.text);
    EXPECT_EQ(!checked.has_value(), c.refused);
    if (c.refused) {
      EXPECT_EQ(checked.error().display(), "Parse error: settings.json is nested deeper than 512 levels");
    }
  }

  // The writer needs no call stack of that depth, and refuses it too.
  nlohmann::json deep = 1;
  // Wrapping one value 30,000 times builds the depth without recursion, and the move keeps each
  // step from copying the whole tree.
  for (int i = 0; i < 30'000; ++i) deep = nlohmann::json::array({std::move(deep)});
  auto written = pretty(deep, {});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), ErrorKind::Parse);
  nlohmann::json shallow = nlohmann::json::parse(nested(kMaxNesting));
  auto text = pretty(shallow, {});
  ASSERT_TRUE(text) << text.error().display();
  // A document exactly at the bound is written and parses back to the same value.
  EXPECT_EQ(nlohmann::json::parse(*text), shallow);
  // The expected text shows two-space indentation, with empty containers kept on one line.
  EXPECT_EQ(*pretty(nlohmann::json::parse(R"({"a":[1,{"b":[]}],"c":{}})"), {}),
            "{\n  \"a\": [\n    1,\n    {\n      \"b\": []\n    }\n  ],\n  \"c\": {}\n}");
}

TEST_F(SettingsFileTest, FailsWhenTheFolderCannotBeCreated) {
  // A plain file where a folder is needed makes folder creation fail for both the write and the
  // lock.
  std::ofstream(dir_ / "file") << "x";
  const stdfs::path under_file = dir_ / "file" / "settings.json";
  EXPECT_FALSE(write_replace(under_file, "{}"));
  EXPECT_FALSE(Lock::acquire(under_file));
}

// Each writer adds one to a counter under the lock; none may be lost, across
// threads (separate open file descriptions) and processes alike.
TEST_F(SettingsFileTest, LockSerialisesLoadChangeSave) {
  ASSERT_TRUE(write_replace(path_, "0"));
  auto increment = [this](int times) {
    for (int i = 0; i < times; ++i) {
      auto lock = Lock::acquire(path_);
      ASSERT_TRUE(lock);
      auto text = read(path_);
      ASSERT_TRUE(text && *text);
      const int value = std::stoi(**text);
      ASSERT_TRUE(write_replace(path_, std::to_string(value + 1)));
    }
  };
  constexpr int kTimes = 50;
  // The child runs the same increments as the two threads, so the lock must exclude other
  // processes as well as other open file descriptions in this one.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // _exit skips atexit handlers and static destructors in the child; any failure reaches the
    // parent only through the exit status.
    increment(kTimes);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  std::thread a(increment, kTimes), b(increment, kTimes);
  a.join();
  b.join();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto text = read(path_);
  ASSERT_TRUE(text && *text);
  // Three writers of 50 each: any lost update leaves the count below 150.
  EXPECT_EQ(**text, std::to_string(3 * kTimes));
}

}  // namespace
}  // namespace brenik::settings_file

namespace brenik::settings_file {
namespace {

// What each document loads as; every refusal names the file.
TEST_F(SettingsFileTest, LoadDecidesWhatCanBeUsed) {
  using Found = Document::Found;
  struct Case {
    const char* name;
    std::optional<std::string> text;  // nullopt: no file
    std::optional<Found> found;       // nullopt: refused
    ErrorKind kind = ErrorKind::Parse;
    std::string reason = "";          // a part of the refusal's text
  };
  const Case cases[] = {
      {"missing", std::nullopt, Found::Missing},
      {"blank", " \n\t", Found::Blank},
      {"object", R"({"z":1,"a":[1.50]})", Found::Text},
      {"no object", "[3]", Found::Text},
      {"trailing comma", "{\"favorites\": {},\n}", std::nullopt, ErrorKind::Parse, "parse error at line 2"},
      {"second value", "{} {}", std::nullopt, ErrorKind::Parse, "parse_error"},
      {"repeated at the top", R"({"a":1,"b":2,"a":3})", std::nullopt, ErrorKind::Parse,
       "the member \"a\" appears twice"},
      {"repeated below", R"({"favorites":{"/v":["x"],"/v":["y"]}})", std::nullopt, ErrorKind::Parse,
       "the member \"/v\" appears twice"},
      {"equal keys in two objects", R"({"a":{"k":1},"b":{"k":2},"c":[{"k":1},{"k":2}]})", Found::Text},
      {"not UTF-8", "{\"a\":\"caf\xE9\"}", std::nullopt, ErrorKind::Io, "valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(dir_);
    if (c.text) {
      stdfs::create_directories(path_.parent_path());
      // Binary mode writes the case's bytes exactly as given.
      std::ofstream(path_, std::ios::binary) << *c.text;
    }
    auto doc = load(path_);
    if (c.found) {
      ASSERT_TRUE(doc) << doc.error().display();
      EXPECT_EQ(doc->found, *c.found);
      if (c.found == Found::Text) {
        // Both sides are dumped, so this checks that the loaded value has the same members in the
        // same order as an ordered parse of the file.
        EXPECT_EQ(doc->value.dump(), nlohmann::ordered_json::parse(*c.text).dump());
      }
      continue;
    }
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().kind(), c.kind);
    // Every refusal's message must contain the path followed by a colon and a space.
    EXPECT_NE(doc.error().message().find(path_.string() + ": "), std::string::npos) << doc.error().message();
    EXPECT_NE(doc.error().message().find(c.reason), std::string::npos) << doc.error().message();
  }
}

TEST_F(SettingsFileTest, LoadKeepsTheDocumentsOrder) {
  stdfs::create_directories(path_.parent_path());
  std::ofstream(path_) << R"({"z":1,"last_vault_path":null,"a":{"y":2,"x":3}})";
  auto doc = load(path_);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->value.dump(), R"({"z":1,"last_vault_path":null,"a":{"y":2,"x":3}})");
}

// A document that cannot be used is never written over, and the change is
// not even asked for; one that can is replaced by what the change answers.
TEST_F(SettingsFileTest, UpdateLeavesWhatCannotBeUsedAlone) {
  struct Case {
    const char* name;
    std::function<void()> make;
    bool written;
  };
  auto put = [this](const std::string& text) {
    return [this, text] {
      stdfs::create_directories(path_.parent_path());
      std::ofstream(path_, std::ios::binary) << text;
    };
  };
  const Case cases[] = {
      {"trailing comma", put("{\"favorites\": {\"/v\": [\"a.html\"]},}"), false},
      {"repeated member", put(R"({"favorites":{},"favorites":{"/v":["a.html"]}})"), false},
      {"a FIFO", [this] {
         stdfs::create_directories(path_.parent_path());
         ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
       }, false},
      {"a folder", [this] { stdfs::create_directories(path_); }, false},
      {"missing", [] {}, true},
      {"blank", put("\n"), true},
      {"usable", put(R"({"keep":1e5})"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(dir_);
    c.make();
    // symlink_status does not follow links, so a FIFO or folder counts as present without being
    // opened.
    const bool had_file = stdfs::exists(stdfs::symlink_status(path_));
    const auto type_before = stdfs::symlink_status(path_).type();
    std::string before;
    // Only a regular file's text is kept, since a FIFO reads as missing and a folder fails to
    // read.
    if (stdfs::is_regular_file(path_)) before = read(path_).value().value();
    bool asked = false;
    auto updated = update(path_, [&](Document& doc) -> Result<std::string> {
      asked = true;
      // The change writes the loaded value back with its number texts, so the usable case keeps
      // 1e5 as it was written.
      return pretty(doc.value, doc.numbers);
    });
    EXPECT_EQ(asked, c.written);
    // A usable document yields a status and no unusable error, and a refused one the reverse.
    EXPECT_EQ(updated.status().has_value(), c.written);
    EXPECT_EQ(updated.unusable.has_value(), !c.written);
    if (c.written) continue;
    EXPECT_NE(updated.unusable->message().find(path_.string()), std::string::npos) << updated.unusable->message();
    ASSERT_TRUE(had_file);
    EXPECT_EQ(stdfs::symlink_status(path_).type(), type_before);
    if (type_before == stdfs::file_type::regular) {
      EXPECT_EQ(read(path_).value().value(), before);
    }
  }
  // The last case is the usable one, so the file left on disk after the loop is its rewrite.
  EXPECT_EQ(read(path_).value().value(), "{\n  \"keep\": 1e5\n}");
}

}  // namespace
}  // namespace brenik::settings_file
