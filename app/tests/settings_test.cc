/*
 * Drives the settings module through a PathSource pointing at a file in a temporary folder. load
 * gives Settings and falls back to the defaults; read also returns the problem found. save writes
 * a fixed layout; update reads, applies a change and saves. The tests pin the written text, which
 * documents count as unusable and are then left unwritten, how a FIFO or folder in the file's
 * place is handled, and that concurrent updates keep every change.
 */
#include "brenik/app/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support.h"

namespace brenik::app::settings {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::TempHome;
using testing::write_file;

class SettingsTest : public ::testing::Test {
 protected:
  // Two folders below the temporary dir, so the tests also see whether missing parent folders get
  // created.
  std::filesystem::path file() const { return dir.path() / "data/com.corvalen.brenik/settings.json"; }
  PathSource source() const {
    // Captures the path by value and never fails, unlike the source in
    // NoLocationMeansDefaultAndFailedSave.
    return [p = file()] { return Result<std::filesystem::path>(p); };
  }
  TempDir dir;
};

TEST_F(SettingsTest, MissingDocumentLoadsTheDefaultAndCreatesOnlyTheFolder) {
  EXPECT_EQ(load(source()), Settings{});
  EXPECT_TRUE(std::filesystem::is_directory(file().parent_path()));
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(SettingsTest, DefaultIsWrittenAsFourLines) {
  ASSERT_TRUE(save(source(), Settings{}));
  // Defaults write a null path and an empty favorites object, two-space indented, with no final
  // newline.
  EXPECT_EQ(read_file(file()), "{\n  \"last_vault_path\": null,\n  \"favorites\": {}\n}");
}

TEST_F(SettingsTest, WrittenFormKeepsKeyOrderAndListOrder) {
  Settings s;
  s.last_vault_path = "/home/u/Notes \"quoted\"";
  s.favorites["/home/u/Notes"] = {"z.html", "a.html", "ü/é.html"};
  s.favorites["/empty"] = {};
  ASSERT_TRUE(save(source(), s));
  // Favorites come out in key order, "/empty" first though added second, while each list keeps its
  // own order and an empty list stays [].
  EXPECT_EQ(read_file(file()),
            "{\n"
            "  \"last_vault_path\": \"/home/u/Notes \\\"quoted\\\"\",\n"
            "  \"favorites\": {\n"
            "    \"/empty\": [],\n"
            "    \"/home/u/Notes\": [\n"
            "      \"z.html\",\n"
            "      \"a.html\",\n"
            "      \"ü/é.html\"\n"
            "    ]\n"
            "  }\n"
            "}");
  EXPECT_EQ(load(source()), s);
}

// Each loads as the default with its reason naming the file, and refuses
// every change: the file stays as the person wrote it.
TEST_F(SettingsTest, DocumentsThatCannotBeUsedAreReadAsTheDefaultAndNeverWritten) {
  // Repeated members at any level, a wrong type for each owned member, a trailing comma, text
  // after the document, a top that is not an object, a cut-short document and a byte that is not
  // UTF-8.
  const char* unusable[] = {
      R"({"last_vault_path":"/a","last_vault_path":"/b"})",
      R"({"last_vault_path":"/a","favorites":[]})",
      R"({"favorites":{"/v":["a.html",3]}})",
      R"({"favorites":{"/v":"a.html"}})",
      R"({"favorites":{"/v":[["a.html"]]}})",
      R"({"favorites":{"/v":["a"],"/v":["b"]}})",
      R"({"favorites":{},"favorites":{}})",
      R"({"last_vault_path":"/v","other":{"x":[1,{}]},"other":2})",
      "{\"favorites\": {\"/v\": [\"a.html\"]},\n}",
      R"({"last_vault_path":5})",
      R"({"last_vault_path":{}})",
      R"({"last_vault_path":"/a"} {})",
      R"({"last_vault_path":"/a"} x)",
      R"(["last_vault_path"])",
      R"("text")",
      "{",
      "{\"last_vault_path\":\"caf\xE9\"}",
  };
  for (const char* text : unusable) {
    SCOPED_TRACE(text);
    write_file(file(), text);
    const Loaded loaded = read(source());
    EXPECT_EQ(loaded.settings, Settings{});
    ASSERT_TRUE(loaded.problem);
    EXPECT_NE(loaded.problem->message().find(file().string()), std::string::npos) << loaded.problem->message();
    bool changed = false;
    // changed stays false only if update gives up before calling the change function.
    auto updated = update(source(), [&](Settings& s) {
      changed = true;
      s.last_vault_path = "/w";
    });
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error(), *loaded.problem);
    EXPECT_FALSE(changed);
    EXPECT_EQ(read_file(file()), text);
  }
}

// Neither a document nested far deeper than any call stack nor a FIFO in
// place of the file may crash or hang a load.
TEST_F(SettingsTest, HostileDocumentsLoadAsTheDefault) {
  std::string deep = "{\"favorites\":{\"/v\":";
  // Brackets nested 30,000 deep inside a favorites list, yet still a well-formed document.
  for (int i = 0; i < 30'000; ++i) deep += "[";
  for (int i = 0; i < 30'000; ++i) deep += "]";
  deep += "}}";
  write_file(file(), deep);
  EXPECT_EQ(load(source()), Settings{});
  std::filesystem::remove(file());
  // Opening a FIFO for reading blocks until a writer opens it, so a load that returns here shows
  // it did not read the FIFO as a file.
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  EXPECT_EQ(load(source()), Settings{});
  // Not a file to write over either, and the reason says so.
  const Loaded loaded = read(source());
  ASSERT_TRUE(loaded.problem);
  EXPECT_EQ(loaded.problem->message(), file().string() + " is not a regular file; left alone");
  EXPECT_FALSE(update(source(), [](Settings& s) { s.last_vault_path = "/v"; }));
  EXPECT_TRUE(std::filesystem::is_fifo(file()));
}

TEST_F(SettingsTest, UsableDocumentsLoad) {
  struct Case {
    const char* text;
    Settings want;
  };
  Settings only_last;
  only_last.last_vault_path = "/v";
  Settings with_others = only_last;
  with_others.others = nlohmann::ordered_json::parse(R"({"other":{"x":[1,{}]},"more":2})");
  Settings with_favs;
  with_favs.favorites["/v"] = {"a.html", "a.html"};
  // Whitespace alone and an empty object both give the defaults, and a list may repeat an entry.
  const Case cases[] = {
      {R"({"last_vault_path":"/v"})", only_last},
      {"  \n{\"other\":{\"x\":[1,{}]},\"last_vault_path\":\"/v\",\"more\":2}\n\t", with_others},
      {" \n", Settings{}},
      {R"({"last_vault_path":null,"favorites":{"/v":["a.html","a.html"]}})", with_favs},
      {R"({})", Settings{}},
  };
  for (const auto& c : cases) {
    write_file(file(), c.text);
    const Loaded loaded = read(source());
    EXPECT_EQ(loaded.settings, c.want) << c.text;
    // The text after << is built only when the check fails, which is when problem holds a value.
    EXPECT_FALSE(loaded.problem) << loaded.problem->display();
  }
}

// Members another program wrote survive a change, in their order, numbers as
// written, after the two this program owns.
TEST_F(SettingsTest, UnknownMembersAreKeptInOrder) {
  write_file(file(), R"({"zeta":{"b":1e5,"a":[true]},"last_vault_path":"/v","alpha":null})");
  // favorites["/v"] creates the key, so the change works on a document with no favorites member.
  auto updated = update(source(), [](Settings& s) { s.favorites["/v"].push_back("a.html"); });
  ASSERT_TRUE(updated);
  ASSERT_TRUE(updated->saved);
  EXPECT_EQ(read_file(file()),
            "{\n  \"last_vault_path\": \"/v\",\n  \"favorites\": {\n    \"/v\": [\n      \"a.html\"\n    ]\n  },\n"
            "  \"zeta\": {\n    \"b\": 1e5,\n    \"a\": [\n      true\n    ]\n  },\n  \"alpha\": null\n}");
}

TEST_F(SettingsTest, AFolderWhereTheFileShouldBe) {
  std::filesystem::create_directories(file());
  EXPECT_EQ(load(source()), Settings{});
  // load still answers the defaults, but save cannot replace a folder and reports an Io error.
  auto saved = save(source(), Settings{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), ErrorKind::Io);
  auto updated = update(source(), [](Settings& s) { s.last_vault_path = "/v"; });
  ASSERT_FALSE(updated);  // a document that cannot be read is no place to write
  EXPECT_EQ(updated.error().kind(), ErrorKind::Io);
  EXPECT_TRUE(std::filesystem::is_directory(file()));
}

TEST_F(SettingsTest, NoLocationMeansDefaultAndFailedSave) {
  // No location at all: load falls back to the defaults and save passes the source's error on
  // unchanged.
  PathSource none = [] { return Result<std::filesystem::path>(fail(BrenikError::io_message("HOME not set"))); };
  EXPECT_EQ(load(none), Settings{});
  auto saved = save(none, Settings{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().display(), "IO error: HOME not set");
}

TEST_F(SettingsTest, ConcurrentUpdatesLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Four threads each add 25 distinct entries to one list; fewer than 100 at the end would mean
    // one update wrote over another's.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        (void)update(source(), [&](Settings& s) { s.favorites["/v"].push_back(std::to_string(t) + "-" + std::to_string(i)); });
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(load(source()).favorites["/v"].size(), 100u);
}

TEST(SettingsLocation, SharedLocationFollowsTheConfigFolder) {
  TempHome home;
  // Resolving the shared location creates the settings folder under the temporary home, as checked
  // below.
  auto path = settings_file(shared_location());
  ASSERT_TRUE(path) << path.error().display();
  EXPECT_EQ(*path, home.settings_path());
  EXPECT_TRUE(std::filesystem::is_directory(home.settings_path().parent_path()));
}

}  // namespace
}  // namespace brenik::app::settings
