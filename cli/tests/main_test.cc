// The program as a whole: what reaches stdout and stderr before any command
// runs, the working directory, the error report's forms, and a closed stdout.

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include "cli_harness.h"

namespace brenik::cli::testing {
namespace {

TEST(MainTest, HelpVersionAndArgumentErrors) {
  Sandbox sb;
  struct Case {
    std::vector<std::string> args;
    int status;
    bool out, err;  // which streams carry text
  };
  const Case cases[] = {
      {{}, 2, false, true},
      {{"notes"}, 2, false, true},
      {{"--help"}, 0, true, false},
      {{"help", "links"}, 0, true, false},
      {{"-V"}, 0, true, false},
      {{"--json", "--plain", "status"}, 2, false, true},
      {{"--timeout", "-5", "list"}, 2, false, true},
      {{"search", "x", "--limit", "abc"}, 2, false, true},
      {{"notes", "rename", "a"}, 2, false, true},
      {{"--vault", "", "status"}, 2, false, true},
  };
  for (const auto& c : cases) {
    auto r = sb.run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(!r.out.empty(), c.out) << r.out;
    EXPECT_EQ(!r.err.empty(), c.err) << r.err;
  }
  EXPECT_EQ(sb.run({"--version"}).out, "brenik 0.4.0\n");
}

TEST(MainTest, VersionNeedsNoVaultNoHomeNoWorkingDirectory) {
  Sandbox sb;
  Invocation inv{.args = {"version"}, .remove_cwd = true, .unset_env = {"HOME", "XDG_CONFIG_HOME"}};
  inv.cwd = sb.root() + "/gone";
  std::filesystem::create_directory(*inv.cwd);
  expect_run(sb.run(inv), 0, {R"({"binary":"0.4.0","schema":1})"}, "");
}

TEST(MainTest, DeletedWorkingDirectory) {
  Sandbox sb;
  auto in_deleted = [&](std::vector<std::string> args) {
    Invocation inv{.args = std::move(args), .remove_cwd = true};
    inv.cwd = sb.root() + "/gone";
    std::filesystem::create_directory(*inv.cwd);
    return sb.run(inv);
  };
  const std::string gone =
      R"j({"error":"io_error","message":"IO error: No such file or directory (os error 2)","code":4})j";
  // Every command but open and version reads the working directory first.
  expect_run(in_deleted({"--vault", sb.vault(), "status"}), 4, {}, gone);
  expect_run(in_deleted({"--vault", sb.vault(), "read", "x"}), 4, {}, gone);
  EXPECT_FALSE(std::filesystem::exists(sb.vault() + "/.brenik"));
  // open needs none, given an absolute path.
  expect_run(in_deleted({"open", sb.vault()}), 0, {R"({"ok":true,"vault":")" + sb.vault() + R"("})"}, "");
  expect_run(in_deleted({"open", "relative"}), 4, {},
             R"j({"error":"io_error","message":"IO error: relative: No such file or directory (os error 2)","code":4})j");
}

TEST(MainTest, ErrorReportForms) {
  Sandbox sb;
  expect_run(sb.in_vault({"read", "ideas/plan"}), 2, {},
             R"({"error":"not_found","message":"Note not found: ideas/plan","code":2})");
  expect_run(sb.in_vault({"read", "ideas/plan", "--plain"}), 2, {}, "error: Note not found: ideas/plan");
  // Messages are escaped in the envelope and raw in the plain line.
  expect_run(sb.in_vault({"read", "/a\"b\\c\td"}), 1, {},
             R"({"error":"invalid_vault","message":"Invalid vault path: Target is outside the vault: /a\"b\\c\td","code":1})");
  expect_run(sb.in_vault({"--plain", "read", "/a\"b\\c\td"}), 1, {},
             "error: Invalid vault path: Target is outside the vault: /a\"b\\c\td");
}

TEST(MainTest, GlobalFlagsThatChangeNothing) {
  Sandbox sb;
  sb.write("n.html", note_html("N", ""));
  ASSERT_EQ(sb.in_vault({"reindex"}).status, 0);
  const auto plain = sb.in_vault({"list"});
  ASSERT_EQ(plain.status, 0);
  ASSERT_EQ(plain.lines().size(), 1u);
  for (std::vector<std::string> args : {std::vector<std::string>{"--json", "list"},
                                        {"--timeout", "5", "list"},
                                        {"list", "-q", "-v"},
                                        {"list", "--plain"}}) {
    const auto r = sb.in_vault(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, plain.out);
  }
}

TEST(MainTest, VaultFromTheEnvironmentIsReportedAsTheFlag) {
  Sandbox sb;
  Invocation inv{.args = {"status"}, .env = {{"BRENIK_VAULT", sb.vault()}}};
  expect_run(sb.run(inv), 0,
             {R"({"binary":"0.4.0","notes":0,"schema":1,"source":"Flag","vault":")" + sb.vault() + R"("})"}, "");
  // An empty variable is passed over.
  Invocation empty{.args = {"status"}, .env = {{"BRENIK_VAULT", ""}}};
  expect_run(sb.run(empty), 1, {},
             R"({"error":"invalid_vault","message":"Invalid vault path: no vault configured; run brenik open <path>","code":1})");
}

// A typo, a stale variable or a deleted default vault never becomes a fresh
// empty vault: the command fails naming the folder and creates nothing.
TEST(MainTest, NamedVaultThatIsNoFolder) {
  struct Case {
    std::string name;
    std::function<Invocation(const Sandbox&)> invocation;
    std::string vault;  // as the message names it; "{ROOT}" for the sandbox's tree
  };
  const Case cases[] = {
      {"flag", [](const Sandbox& sb) { return Invocation{.args = {"--vault", sb.root() + "/vualt", "list"}}; },
       "{ROOT}/vualt"},
      {"relative flag", [](const Sandbox&) { return Invocation{.args = {"--vault", "vualt", "status"}}; }, "vualt"},
      {"variable",
       [](const Sandbox& sb) {
         return Invocation{.args = {"create", "n"}, .env = {{"BRENIK_VAULT", sb.root() + "/vualt"}}};
       },
       "{ROOT}/vualt"},
      {"default vault deleted",
       [](const Sandbox& sb) {
         sb.write_settings(R"({"last_vault_path":")" + sb.root() + R"(/vualt"})");
         return Invocation{.args = {"search", "x"}};
       },
       "{ROOT}/vualt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    const Invocation inv = c.invocation(sb);
    std::string vault = c.vault;
    if (vault.starts_with("{ROOT}")) vault = sb.root() + vault.substr(6);
    expect_run(sb.run(inv), 1, {},
               R"({"error":"invalid_vault","message":"Invalid vault path: ')" + vault + R"(' does not exist","code":1})");
    EXPECT_FALSE(std::filesystem::exists(sb.root() + "/vualt"));
    EXPECT_FALSE(std::filesystem::exists(sb.work() + "/vualt"));
  }
}

// A reader that stops reading has all it wanted: no error report, status 0,
// whether the command had written anything yet or not.
TEST(MainTest, ClosedStandardOutputEndsQuietly) {
  Sandbox sb;
  for (int i = 0; i < 3; ++i) sb.write("n" + std::to_string(i) + ".html", note_html("N", "<p>word</p>"));
  ASSERT_EQ(sb.in_vault({"reindex"}).status, 0);
  const std::vector<std::string> commands[] = {
      {"version"}, {"--vault", sb.vault(), "status"}, {"--vault", sb.vault(), "list"},
      {"--vault", sb.vault(), "search", "word"}, {"--vault", sb.vault(), "render", "n0"},
      {"--vault", sb.vault(), "create", "fresh"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args.back());
    expect_run(sb.run(Invocation{.args = args, .close_stdout = true}), 0, {}, "");
  }
  // The command did its work before it found nobody listening.
  EXPECT_TRUE(sb.exists("fresh.html"));
}

// What a script does: the first line of a long listing under pipefail.
TEST(MainTest, FirstLineOfALongListUnderPipefail) {
  Sandbox sb;
  // Far more than a pipe holds, so the program is still writing when head leaves.
  const std::string title(400, 't');
  for (int i = 0; i < 400; ++i) sb.write("n" + std::to_string(i) + ".html", note_html(title, ""));
  ASSERT_EQ(sb.in_vault({"reindex"}).status, 0);
  const std::string script = "set -o pipefail; HOME='" + sb.home() + "' XDG_CONFIG_HOME='" + sb.root() +
                             "/config' '" + binary_path() + "' --vault '" + sb.vault() +
                             "' list 2>'" + sb.root() + "/err' | head -1 >/dev/null";
  const int status = std::system(("/bin/bash -c \"" + script + "\"").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream err(sb.root() + "/err");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(err), {}), "");
}

// The keys of a record as the help writes them: "{ok, path, slug}".
std::string keys_of(const nlohmann::ordered_json& record) {
  std::string out = "{";
  for (auto it = record.begin(); it != record.end(); ++it) out += (out.size() > 1 ? ", " : "") + it.key();
  return out + "}";
}

std::string help_of(const Sandbox& sb, std::vector<std::string> topic) {
  topic.insert(topic.begin(), "help");
  const auto r = sb.run(topic);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// An agent that reads only the help can rely on it: each command's help
// names the keys its records carry, in the order printed, and the body
// source it says comes first is the one taken.
TEST(MainTest, HelpTellsWhatEachCommandPrints) {
  Sandbox sb;
  sb.write("../body.html", "<p>from the file</p>");
  sb.write("../md/a.md", "# A\n");
  sb.write("lonely.html", note_html("Lonely", "<p>no link</p>"));
  struct Step {
    std::vector<std::string> topic;  // the help to read
    std::vector<std::string> args;   // run with --vault in front
    std::string input = {};          // piped when not empty
  };
  const std::vector<Step> steps = {
      {{"open"}, {"open", "."}},
      {{"create"}, {"create", "ideas/plan", "--body-file", "../body.html"}, "<p>from stdin</p>"},
      {{"create"}, {"create", "other", "--title", "Other"}, "<brenik-link target=\"ideas/plan\">p</brenik-link>"},
      {{"save"}, {"save", "other", "--body-file", "../body.html"}, "<p>from stdin</p>"},
      {{"save"},
       {"save", "other"},
       "<brenik-link target=\"ideas/plan\">p</brenik-link><brenik-link target=\"gone\">g</brenik-link>"
       "<meta name=\"brenik:tags\" content=\"t\">"},
      {{"reindex"}, {"reindex"}},
      {{"status"}, {"status"}},
      {{"version"}, {"version"}},
      {{"list"}, {"list"}},
      {{"read"}, {"read", "ideas/plan"}},
      {{"cover"}, {"cover", "ideas/plan"}},
      {{"search"}, {"search", "file"}},
      {{"links", "backlinks"}, {"links", "backlinks", "ideas/plan"}},
      {{"links", "broken"}, {"links", "broken"}},
      {{"links", "outgoing"}, {"links", "outgoing", "other"}},
      {{"stats"}, {"stats"}},
      {{"stats"}, {"stats", "--tags"}},
      {{"stats"}, {"stats", "--orphans"}},
      {{"notes", "rename"}, {"notes", "rename", "ideas/plan", "--title", "Plan"}},
      {{"notes", "duplicate"}, {"notes", "duplicate", "ideas/plan"}},
      {{"notes", "move"}, {"notes", "move", "ideas/plan-copy", "lone"}},
      {{"folders", "list"}, {"folders", "list"}},
      {{"folders", "create"}, {"folders", "create", "box"}},
      {{"folders", "rename"}, {"folders", "rename", "box", "crate"}},
      {{"folders", "delete"}, {"folders", "delete", "crate", "--yes"}},
      {{"favorites", "add"}, {"favorites", "add", "other"}},
      {{"favorites", "list"}, {"favorites", "list"}},
      {{"favorites", "remove"}, {"favorites", "remove", "other"}},
      {{"import"}, {"import", "../md", "--dry-run"}},
      {{"delete"}, {"delete", "lone", "--yes"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.args.front() + " " + (step.args.size() > 1 ? step.args[1] : ""));
    const auto r = step.input.empty() ? sb.in_vault(step.args) : sb.in_vault(step.args, Stdin::Pipe, step.input);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.lines().empty()) << "nothing printed";
    const auto record = nlohmann::ordered_json::parse(r.lines().front());
    const std::string help = help_of(sb, step.topic);
    EXPECT_NE(help.find(keys_of(record)), std::string::npos) << keys_of(record) << " not in\n" << help;
    if (step.args.front() == "read") {
      EXPECT_NE(help.find(keys_of(record["meta"])), std::string::npos) << help;
    }
  }
  // The body file won over piped input, as both helps say.
  EXPECT_NE(sb.read("ideas/plan.html").find("from the file"), std::string::npos);
  EXPECT_NE(sb.read("other.html").find("brenik-link target=\"gone\""), std::string::npos);
  for (const char* command : {"create", "save"}) {
    const std::string help = help_of(sb, {command});
    const std::size_t order = help.find("Body, in this order: the file of --body-file");
    EXPECT_NE(order, std::string::npos) << help;
    EXPECT_LT(order, help.find("else standard input when it is not a terminal")) << help;
    EXPECT_EQ(help.find("stdin wins"), std::string::npos) << help;
  }
  // How to link and to tag, as create's help writes them, works.
  const std::string create_help = help_of(sb, {"create"});
  EXPECT_NE(create_help.find("<brenik-link target=\"ideas/plan\">Plan</brenik-link>"), std::string::npos);
  EXPECT_NE(create_help.find("<meta name=\"brenik:tags\" content=\"alpha,beta\">"), std::string::npos);
  ASSERT_EQ(sb.in_vault({"create", "tagged"}, Stdin::Pipe,
                        "<meta name=\"brenik:tags\" content=\"alpha,beta\"><brenik-link target=\"other\">o</brenik-link>")
                .status,
            0);
  EXPECT_NE(sb.in_vault({"list"}).out.find("\"slug\":\"tagged\",\"title\":\"tagged\",\"created\""), std::string::npos);
  EXPECT_NE(sb.in_vault({"read", "tagged"}).out.find("\"tags\":[\"alpha\",\"beta\"]"), std::string::npos);
  EXPECT_EQ(sb.in_vault({"links", "backlinks", "other"}).out, "{\"source\":\"tagged.html\"}\n");
}

}  // namespace
}  // namespace brenik::cli::testing
