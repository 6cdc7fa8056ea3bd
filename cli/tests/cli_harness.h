// Runs the built command-line program the way a script would, in a sandbox:
// a temporary tree holding a vault, HOME, XDG_CONFIG_HOME and a working folder
// with no `.brenik` above it, a clean environment (no BRENIK_VAULT), and an
// explicit standard input. Lets a test look at the files, the settings
// document and the index afterwards, and compare them with a snapshot taken
// before, so error paths can prove they changed nothing.
//
// Not thread-safe; one Sandbox per test.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brenik::cli::testing {

enum class Stdin {
  DevNull,   // reads as empty, not a terminal
  Pipe,      // Invocation::input, then end of file
  Terminal,  // a pseudo-terminal that never sends anything
  Closed,    // descriptor 0 not open
};

struct Invocation {
  std::vector<std::string> args;  // without the program name
  Stdin stdin_kind = Stdin::DevNull;
  std::string input = {};               // for Stdin::Pipe
  std::optional<std::string> cwd = {};  // default: the sandbox's work folder
  bool remove_cwd = false;         // the child deletes its working folder before starting
  bool close_stdout = false;       // standard output is a pipe nobody reads (closed reading end)
  std::map<std::string, std::string> env = {};  // added to, or replacing, the sandbox's variables
  std::vector<std::string> unset_env = {};      // removed from the sandbox's variables
  std::optional<std::pair<unsigned, unsigned>> as_user = {};  // uid and gid the program runs as
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
  std::vector<std::string> lines() const;  // stdout split at "\n" (no final empty piece)
};

// Everything a command could have changed.
struct State {
  std::map<std::string, std::string> files;  // vault-relative path -> content ("<dir>", "-> target" for links)
  std::optional<std::string> settings;       // settings.json, when present
  std::vector<std::string> notes;            // one "path|title|created|modified|tags|body_text|accent|cover|subtitle" per row
  std::vector<std::string> links;            // one "source -> target" per row
  bool operator==(const State&) const = default;
};

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& root() const { return root_; }    // the temporary tree
  const std::string& vault() const { return vault_; }  // root/vault (exists, no .brenik yet)
  const std::string& home() const { return home_; }
  const std::string& work() const { return work_; }
  std::string settings_path() const;  // under XDG_CONFIG_HOME

  RunResult run(const Invocation& invocation) const;
  RunResult run(std::vector<std::string> args) const;
  // With "--vault <vault>" in front.
  RunResult in_vault(std::vector<std::string> args, Stdin stdin_kind = Stdin::DevNull,
                     std::string input = "") const;

  // Files relative to the vault; parents are created.
  void write(const std::string& rel, const std::string& content) const;
  std::string read(const std::string& rel) const;
  bool exists(const std::string& rel) const;  // lstat
  void mkdir(const std::string& rel) const;
  void symlink(const std::string& target, const std::string& rel) const;
  void write_settings(const std::string& content) const;
  std::optional<std::string> read_settings() const;

  // "path|title|..." rows of the index, sorted; empty when there is no index.
  std::vector<std::string> notes() const;
  std::vector<std::string> note_paths() const;
  std::vector<std::string> links() const;
  // Rows of any query on the index, columns joined by "|", sorted.
  std::vector<std::string> query_index(const std::string& sql) const;
  // Runs statements on the index (test set-up); throws when they fail.
  void exec_index(const std::string& sql) const;
  std::string index_path() const;

  State snapshot() const;

 private:
  std::string root_, vault_, home_, config_, work_;
};

// The built program.
std::string binary_path();

// Checks the exit status, every stdout line ("{TIME}" in an expected line
// stands for an RFC 3339 timestamp) and the whole of stderr.
void expect_run(const RunResult& result, int status, const std::vector<std::string>& out, const std::string& err);

// One row of a command table: a fresh sandbox, its set-up, one run of the
// program with "--vault <vault>" in front, and what must come of it. A
// failing run must leave files, settings and index as they were, unless the
// case says the command keeps what it did before failing.
struct CommandCase {
  std::string name = {};
  std::function<void(Sandbox&)> setup = {};
  std::vector<std::string> args = {};
  int status = 0;
  std::vector<std::string> out = {};
  std::string err = {};  // "{VAULT}" stands for the sandbox's vault path
  Stdin stdin_kind = Stdin::DevNull;
  std::string input = {};
  bool keeps_changes = false;
  std::function<void(const Sandbox&)> check = {};
};
void run_cases(const std::vector<CommandCase>& cases);

// A note file as the program writes it, with fixed times.
std::string note_html(const std::string& title, const std::string& body, const std::string& extra_meta = "");

// The lines of text (without their line feeds), sorted.
std::vector<std::string> sorted_lines(const std::string& text);

// Folders nested below folder (which must exist) past the longest path the
// system takes, made one level at a time as no whole path could be: 25
// levels of 200 bytes, with a file leaf ("<p>deep</p>") in the last. Each
// level's path relative to folder, the shallowest first.
std::vector<std::string> nest_past_path_max(const std::string& folder, const std::string& leaf);

// A user without privileges for the cases that need one (uid, gid), made
// when missing; none when it cannot be made.
std::optional<std::pair<unsigned, unsigned>> ordinary_user();

}  // namespace brenik::cli::testing
