#include "brenik/settings_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    path_ = dir_ / "a" / "b" / "settings.json";
  }
  void TearDown() override { stdfs::remove_all(dir_); }

  std::vector<std::string> names_in_folder() const {
    std::vector<std::string> names;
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
  EXPECT_FALSE(stdfs::exists(path_.parent_path()));
}

TEST_F(SettingsFileTest, WriteReplaceCreatesFoldersAndLeavesNoTemporaryFile) {
  ASSERT_TRUE(write_replace(path_, "{\n  \"a\": 1\n}"));
  ASSERT_TRUE(write_replace(path_, "{}"));
  auto text = read(path_);
  ASSERT_TRUE(text && *text);
  EXPECT_EQ(**text, "{}");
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
  for (int i = 0; i < 30'000; ++i) deep = nlohmann::json::array({std::move(deep)});
  auto written = pretty(deep, {});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), ErrorKind::Parse);
  nlohmann::json shallow = nlohmann::json::parse(nested(kMaxNesting));
  auto text = pretty(shallow, {});
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_EQ(nlohmann::json::parse(*text), shallow);
  EXPECT_EQ(*pretty(nlohmann::json::parse(R"({"a":[1,{"b":[]}],"c":{}})"), {}),
            "{\n  \"a\": [\n    1,\n    {\n      \"b\": []\n    }\n  ],\n  \"c\": {}\n}");
}

TEST_F(SettingsFileTest, FailsWhenTheFolderCannotBeCreated) {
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
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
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
  EXPECT_EQ(**text, std::to_string(3 * kTimes));
}

}  // namespace
}  // namespace brenik::settings_file
