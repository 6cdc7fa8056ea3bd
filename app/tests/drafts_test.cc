// The drafts of unsaved text, through the real dispatcher and a drafts file
// in a temporary folder.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace brenik::app {
namespace {

using testing::Harness;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using json = nlohmann::json;

json draft(const json& path, const std::string& title, const std::string& html, const json& state = nullptr) {
  return json{{"path", path}, {"title", title}, {"html", html}, {"file_state", state}};
}

// The titles of the drafts a reply lists, in order.
std::vector<std::string> titles(const testing::Reply& r) {
  std::vector<std::string> out;
  for (const auto& d : r.json()) out.push_back(d.at("title").get<std::string>());
  return out;
}

// The id of a process that has ended.
pid_t ended_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST(DraftsTest, EachWindowReplacesOnlyItsOwnDraftsOfAVault) {
  Harness h;
  TempDir vault, other;
  const json one = json::array({draft("a.html", "A", "<p>mine</p>", "7-abc"), draft(nullptr, "Untitled", "<p>new</p>")});
  ASSERT_TRUE(h.call("keep_drafts", {{"vault", vault.str()}, {"drafts", one}}, "main").ok);
  ASSERT_TRUE(h.call("keep_drafts", {{"vault", vault.str()}, {"drafts", {draft("b.html", "B", "<p>b</p>")}}}, "note-1").ok);
  ASSERT_TRUE(h.call("keep_drafts", {{"vault", other.str()}, {"drafts", {draft("c.html", "C", "<p>c</p>")}}}, "main").ok);

  // A page of the main window loaded again gets its own drafts, as they were sent.
  auto mine = h.call("take_drafts", {{"vault", vault.str()}}, "main");
  ASSERT_TRUE(mine.ok) << mine.text;
  EXPECT_EQ(mine.json(), one);
  EXPECT_EQ(titles(h.call("take_drafts", {{"vault", vault.str()}}, "note-1")), std::vector<std::string>{"B"});

  // The main window's newer list replaces its older one, and nothing else.
  ASSERT_TRUE(h.call("keep_drafts", {{"vault", vault.str()}, {"drafts", {draft("a.html", "A2", "<p>x</p>")}}}, "main").ok);
  EXPECT_EQ(titles(h.call("take_drafts", {{"vault", vault.str()}}, "main")), std::vector<std::string>{"A2"});
  ASSERT_TRUE(h.call("keep_drafts", {{"vault", vault.str()}, {"drafts", json::array()}}, "main").ok);
  EXPECT_TRUE(titles(h.call("take_drafts", {{"vault", vault.str()}}, "main")).empty());
  EXPECT_EQ(titles(h.call("take_drafts", {{"vault", vault.str()}}, "note-1")), std::vector<std::string>{"B"});
  EXPECT_EQ(titles(h.call("take_drafts", {{"vault", other.str()}}, "main")), std::vector<std::string>{"C"});

  // Someone's text: readable by its owner only.
  struct stat st {};
  ASSERT_EQ(::stat(h.drafts_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The same list again writes nothing: a write replaces the file, which then is another inode.
  ASSERT_TRUE(h.call("keep_drafts", {{"vault", vault.str()}, {"drafts", {draft("b.html", "B", "<p>b</p>")}}}, "note-1").ok);
  struct stat again {};
  ASSERT_EQ(::stat(h.drafts_path.c_str(), &again), 0);
  EXPECT_EQ(again.st_ino, st.st_ino);
}

TEST(DraftsTest, AStartTakesTheDraftsOfEndedProcessesOnly) {
  Harness h;
  TempDir vault, other;
  const pid_t gone = ended_pid();
  // A process that runs (this one) but under another window label keeps its drafts.
  const json file = {
      {"drafts",
       {
           {{"vault", vault.str()}, {"owner", {{"pid", gone}, {"start", 1}, {"window", "main"}}},
            {"path", "sub/demo.html"}, {"title", "Demo"}, {"html", "<p>typed</p>"}, {"file_state", "5-x"}},
           {{"vault", other.str()}, {"owner", {{"pid", gone}, {"start", 1}, {"window", "main"}}},
            {"path", "o.html"}, {"title", "Other vault"}, {"html", "<p>o</p>"}, {"file_state", nullptr}},
           {{"vault", vault.str()}, {"owner", {{"pid", 1}, {"start", 987654321987}, {"window", "main"}}},
            {"path", "pid1.html"}, {"title", "Reused id"}, {"html", "<p>r</p>"}, {"file_state", nullptr}},
       }}};
  write_file(h.drafts_path, file.dump());
  ASSERT_TRUE(h.call("keep_drafts", {{"vault", vault.str()}, {"drafts", {draft("live.html", "Live", "<p>l</p>")}}}, "note-9").ok);

  // The same folder reached through another text finds its drafts.
  auto taken = h.call("take_drafts", {{"vault", vault.str() + "/."}}, "main");
  ASSERT_TRUE(taken.ok) << taken.text;
  // Process 1 runs, but not since the start recorded: its id was given again, so that draft's process ended too.
  EXPECT_EQ(titles(taken), (std::vector<std::string>{"Demo", "Reused id"}));
  EXPECT_EQ(taken.json()[0], draft("sub/demo.html", "Demo", "<p>typed</p>", "5-x"));

  // Taken over: another window does not get them again, and this window's next list replaces them.
  EXPECT_TRUE(titles(h.call("take_drafts", {{"vault", vault.str()}}, "note-2")).empty());
  ASSERT_TRUE(h.call("keep_drafts", {{"vault", vault.str()}, {"drafts", {draft("sub/demo.html", "Demo", "<p>more</p>")}}}, "main").ok);
  EXPECT_EQ(titles(h.call("take_drafts", {{"vault", vault.str()}}, "main")), std::vector<std::string>{"Demo"});
  EXPECT_EQ(titles(h.call("take_drafts", {{"vault", vault.str()}}, "note-9")), std::vector<std::string>{"Live"});
  EXPECT_EQ(titles(h.call("take_drafts", {{"vault", other.str()}}, "main")), std::vector<std::string>{"Other vault"});
}

TEST(DraftsTest, AnUnreadableDraftsFileIsMovedAsideNotOverwritten) {
  Harness h;
  TempDir vault;
  write_file(h.drafts_path, "{\"drafts\": [ half a document");
  ASSERT_TRUE(h.call("keep_drafts", {{"vault", vault.str()}, {"drafts", {draft("a.html", "A", "<p>a</p>")}}}).ok);
  EXPECT_EQ(read_file(h.drafts_path.string() + ".unreadable"), "{\"drafts\": [ half a document");
  EXPECT_EQ(titles(h.call("take_drafts", {{"vault", vault.str()}})), std::vector<std::string>{"A"});
}

TEST(DraftsTest, ArgumentsThatAreNoDraftsAreRefused) {
  Harness h;
  TempDir vault;
  const json cases[] = {
      {{"vault", vault.str()}, {"drafts", "text"}},
      {{"vault", vault.str()}, {"drafts", {1, 2}}},
      {{"drafts", json::array()}},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.dump());
    auto r = h.call("keep_drafts", args);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.text.find("invalid args"), std::string::npos) << r.text;
  }
  EXPECT_FALSE(std::filesystem::exists(h.drafts_path));
}

}  // namespace
}  // namespace brenik::app
