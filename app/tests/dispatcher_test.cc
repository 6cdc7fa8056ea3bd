/*
 * Tests the dispatcher over a real Backend with a fake shell. They cover which command names are
 * known, and how argument errors, path refusals and replies are shaped. Refused calls are checked
 * to leave the vault's files and index as they were, by comparing a picture taken after setup. The
 * concurrency tests show that dispatch returns at once: a command waiting for the root lock does
 * not block the caller or index readers. Two saves sent together both finish.
 */
#include "brenik/app/dispatcher.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "test_support.h"

namespace brenik::app {
namespace {

using nlohmann::json;
using testing::Harness;
using testing::TempDir;
using testing::write_file;

// Every command name the backend must accept; a name missing here goes untested.
const char* const kCommands[] = {
    "open_vault",     "get_last_vault",   "list_notes",       "create_note",      "open_note",
    "save_note",      "delete_note",      "duplicate_note",   "rename_note",      "move_note",
    "list_directory", "create_directory", "rename_directory", "delete_directory", "toggle_favorite",
    "list_favorites", "search_notes",     "get_backlinks",    "get_broken_links", "reveal_in_finder",
    "open_in_new_window", "install_cli",  "uninstall_cli",    "resolve_link",
};

// Names match exactly. A different case, a plural, a trailing space, an empty name or a
// plugin-style name are all unknown.
TEST(Dispatcher, KnowsEveryCommandByItsExactName) {
  for (const char* name : kCommands) EXPECT_TRUE(Backend::has_command(name)) << name;
  for (const char* name : {"Open_note", "open_notes", "OPEN_NOTE", "open", "", "open_note ", "plugin:dialog|open"}) {
    EXPECT_FALSE(Backend::has_command(name)) << name;
  }
}

// For an unknown name dispatch returns false and the reply callback is never called.
TEST(Dispatcher, UnknownNamesAreNotHandledAndNothingIsAnswered) {
  auto backend = std::make_shared<Backend>(std::make_shared<testing::FakeShell>());
  Dispatcher dispatcher(backend);
  bool answered = false;
  EXPECT_FALSE(dispatcher.dispatch(IpcCall{"main", "Open_note", "{}"}, [&](IpcReply) { answered = true; }));
  EXPECT_FALSE(dispatcher.dispatch(IpcCall{"main", "open_notes", "{}"}, [&](IpcReply) { answered = true; }));
  EXPECT_FALSE(answered);
}

// Two notes, one of them in a subfolder, are written and the vault is opened. before records the
// picture that refused calls must leave unchanged.
class DispatcherWithVault : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(vault.path() / "a.html", testing::note_html("A", "<p>alpha</p>"));
    write_file(vault.path() / "sub/b.html", testing::note_html("B", "<p>beta</p>"));
    h.open(vault.path());
    before = h.picture(vault.path());
  }
  void ExpectUnchanged(const std::string& what) { EXPECT_EQ(h.picture(vault.path()), before) << what; }

  TempDir vault;
  Harness h;
  std::pair<std::map<std::string, std::string>, std::string> before;
};

// Each command decodes its arguments before doing anything, so a bad argument opens no window and
// changes no file. Where several keys are wrong, the first one the command reads is reported. With
// tags also wrong, save_note still names the missing path.
TEST_F(DispatcherWithVault, MissingAndMistypedArgumentsAreRejectedBeforeTheBodyRuns) {
  struct Case {
    const char* command;
    const char* args;
    const char* text;
  };
  const Case cases[] = {
      {"open_vault", "{}", "invalid args `path` for command `open_vault`: command open_vault missing required key path"},
      {"create_note", R"({"parentDir":"sub"})",
       "invalid args `title` for command `create_note`: command create_note missing required key title"},
      {"create_note", R"({"title":"x","parentDir":5})",
       "invalid args `parentDir` for command `create_note`: invalid type: integer `5`, expected a string"},
      {"open_note", R"({"path":7})", "invalid args `path` for command `open_note`: invalid type: integer `7`, expected a string"},
      {"save_note", R"({"path":"a.html","title":"t","bodyHtml":"<p>x</p>","tags":"one"})",
       "invalid args `tags` for command `save_note`: invalid type: string \"one\", expected a sequence"},
      {"save_note", R"({"path":"a.html","title":"t","tags":[]})",
       "invalid args `bodyHtml` for command `save_note`: command save_note missing required key bodyHtml"},
      {"save_note", R"({"title":"t","bodyHtml":"b","tags":3})",
       "invalid args `path` for command `save_note`: command save_note missing required key path"},
      {"delete_note", R"({"path":null})", "invalid args `path` for command `delete_note`: invalid type: null, expected a string"},
      {"duplicate_note", "{}", "invalid args `path` for command `duplicate_note`: command duplicate_note missing required key path"},
      {"rename_note", R"({"path":"a.html"})",
       "invalid args `newTitle` for command `rename_note`: command rename_note missing required key newTitle"},
      {"move_note", R"({"path":"a.html","targetDir":null})",
       "invalid args `targetDir` for command `move_note`: invalid type: null, expected a string"},
      {"list_directory", R"({"relPath":["sub"]})",
       "invalid args `relPath` for command `list_directory`: invalid type: sequence, expected a string"},
      {"create_directory", R"({"parentDir":"sub"})",
       "invalid args `name` for command `create_directory`: command create_directory missing required key name"},
      {"rename_directory", R"({"path":"sub","newName":{}})",
       "invalid args `newName` for command `rename_directory`: invalid type: map, expected a string"},
      {"delete_directory", "{}", "invalid args `path` for command `delete_directory`: command delete_directory missing required key path"},
      {"toggle_favorite", R"({"path":true})",
       "invalid args `path` for command `toggle_favorite`: invalid type: boolean `true`, expected a string"},
      {"search_notes", "{}", "invalid args `query` for command `search_notes`: command search_notes missing required key query"},
      {"get_backlinks", R"({"target":1.5})",
       "invalid args `target` for command `get_backlinks`: invalid type: floating point `1.5`, expected a string"},
      {"reveal_in_finder", "{}", "invalid args `path` for command `reveal_in_finder`: command reveal_in_finder missing required key path"},
      {"open_in_new_window", "{}",
       "invalid args `path` for command `open_in_new_window`: command open_in_new_window missing required key path"},
  };
  for (const auto& c : cases) {
    auto r = h.call(c.command, json::parse(c.args));
    EXPECT_FALSE(r.ok) << c.command << " " << c.args;
    EXPECT_EQ(r.text, c.text) << c.command << " " << c.args;
  }
  EXPECT_TRUE(h.shell->windows.empty());
  ExpectUnchanged("argument errors");
}

// Every argument that takes a vault path is tried with every refused form. "%" marks the argument
// that receives the form.
TEST_F(DispatcherWithVault, PathsThatLeaveTheVaultAreRefusedEverywhere) {
  struct Call {
    const char* command;
    json args;  // "%" stands for the refused text
  };
  const Call calls[] = {
      {"open_note", {{"path", "%"}}},
      {"save_note", {{"path", "%"}, {"title", "t"}, {"bodyHtml", "b"}, {"tags", json::array()}}},
      {"delete_note", {{"path", "%"}}},
      {"duplicate_note", {{"path", "%"}}},
      {"rename_note", {{"path", "%"}, {"newTitle", "New"}}},
      {"move_note", {{"path", "%"}, {"targetDir", "sub"}}},
      {"rename_directory", {{"path", "%"}, {"newName", "x"}}},
      {"delete_directory", {{"path", "%"}}},
      {"reveal_in_finder", {{"path", "%"}}},
      {"create_note", {{"title", "T"}, {"parentDir", "%"}}},
      {"create_directory", {{"name", "x"}, {"parentDir", "%"}}},
      {"create_directory", {{"name", "%"}}},
      {"list_directory", {{"relPath", "%"}}},
  };
  // Every form must be refused, also one that exists on this machine.
  const std::string outside_note = (vault.path().parent_path() / "x.html").string();
  // The refused forms are: climbing out, a ".." that stays inside, a bare "..", an absolute path
  // beside the vault, an absolute path that exists, and an embedded NUL. The NUL form is kept by
  // passing the length 7 explicitly.
  const std::string refused[] = {"../x.html", "a/../../x.html", "sub/../a.html", "..", outside_note, "/etc",
                                 std::string("a\0.html", 7)};
  for (const auto& call : calls) {
    for (const auto& text : refused) {
      json args = call.args;
      for (auto& [key, value] : args.items()) {
        // Only values equal to "%" are replaced; the other arguments stay valid, so the path alone
        // is what gets refused.
        if (value == "%") value = text;
      }
      auto r = h.call(call.command, args);
      EXPECT_FALSE(r.ok) << call.command << " " << text;
      EXPECT_EQ(r.text, "Invalid vault path: " + text) << call.command;
    }
  }
  // No reveal reached the shell for a refused path.
  EXPECT_TRUE(h.shell->revealed.empty());
  ExpectUnchanged("path refusals");
}

// Keys appear in a fixed order with no spaces, and empty lists are written as [], not null. The
// file_state that save returns must equal the one open returns. Failures of the command carry a
// kind such as "not_found".
TEST_F(DispatcherWithVault, RepliesAreCompactJsonAndNothingIsNull) {
  auto saved = h.call("save_note", {{"path", "a.html"}, {"title", "A"}, {"bodyHtml", "<p>x</p>"}, {"tags", {"t"}}});
  EXPECT_TRUE(saved.ok);
  EXPECT_TRUE(saved.text.starts_with(R"({"id":1,"path":"a.html","title":"A","created":)")) << saved.text;
  auto opened = h.call("open_note", {{"path", "a.html"}});
  ASSERT_TRUE(opened.ok);
  EXPECT_TRUE(opened.text.starts_with(R"({"path":"a.html","title":"A","body_html":"<p>x</p>","raw_html":)"))
      << opened.text;
  EXPECT_TRUE(opened.text.find(R"(,"links":[],"tags":["t"],"file_state":")") != std::string::npos) << opened.text;
  // The save reply ends with the same file_state that the following open reports.
  EXPECT_TRUE(saved.text.ends_with(fmt::format(R"(,"file_state":"{}"}})", opened.json()["file_state"].get<std::string>())))
      << saved.text;
  auto missing = h.call("open_note", {{"path", "gone.html"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text, "Note not found: gone.html");
  EXPECT_EQ(missing.kind, "not_found");
  // An argument that cannot be decoded has no kind: it is no failure of the command.
  auto bad = h.call("open_note", json::object());
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.kind, "");
}

// Holding the root lock stands in for a long command. create_note must queue behind it, while
// dispatch still returns within a second and list_notes is answered meanwhile.
TEST(DispatcherConcurrency, CallsRunTogetherAndNeverBlockTheCaller) {
  TempDir vault;
  Harness h;
  h.open(vault.path());
  // Hold the root slot as a long command would: writers queue behind it,
  // while the dispatcher still returns at once and index readers answer.
  std::promise<IpcReply> created;
  auto reply = created.get_future();
  {
    auto held = h.backend->state().lock_root();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(h.dispatcher->dispatch(IpcCall{"main", "create_note", R"({"title":"Waiting"})"},
                                       [&](IpcReply r) { created.set_value(std::move(r)); }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    auto listed = h.call("list_notes");
    EXPECT_TRUE(listed.ok) << listed.text;
    // A zero wait checks that create_note has not yet replied while the lock is held.
    EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  }
  // The lock is released at the end of the block above; only then may create_note finish, within
  // 30 seconds.
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto r = reply.get();
  EXPECT_TRUE(r.ok) << r.text;
}

TEST(DispatcherConcurrency, TwoSavesIssuedTogetherBothComplete) {
  TempDir vault;
  Harness h;
  h.open(vault.path());
  std::vector<std::future<IpcReply>> replies;
  std::vector<std::shared_ptr<std::promise<IpcReply>>> promises;
  for (const char* path : {"one.html", "two.html"}) {
    // Each promise is held by a shared_ptr so the reply lambda that captures it stays copyable.
    auto p = std::make_shared<std::promise<IpcReply>>();
    replies.push_back(p->get_future());
    json args = {{"path", path}, {"title", path}, {"bodyHtml", "<p>b</p>"}, {"tags", json::array()}};
    ASSERT_TRUE(h.dispatcher->dispatch(IpcCall{"main", "save_note", args.dump()},
                                       [p](IpcReply r) { p->set_value(std::move(r)); }));
  }
  for (auto& f : replies) {
    ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto r = f.get();
    EXPECT_TRUE(r.ok) << r.text;
  }
  // Both saves completed and both notes are in the index, not just one of them.
  EXPECT_EQ(h.indexed_paths(), (std::vector<std::string>{"one.html", "two.html"}));
}

}  // namespace
}  // namespace brenik::app
