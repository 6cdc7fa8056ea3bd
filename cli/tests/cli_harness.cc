/*
 * Runs the command-line binary inside a throwaway folder tree, then checks what it printed and
 * what it left behind. A Sandbox creates a temporary root holding vault, home, config and work
 * folders. run builds a fixed environment and forks, wiring stdin, stdout and stderr through
 * pipes, /dev/null or a pseudo-terminal, and can switch to another user. It collects output with
 * poll until both output streams close or 120 seconds pass. snapshot records vault files, settings
 * and index rows so run_cases can prove a failing command changed nothing; expect_run compares
 * output line by line, letting {TIME} stand for a UTC timestamp.
 */
#include "cli_harness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <pty.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace brenik::cli::testing {
namespace {

namespace stdfs = std::filesystem;

// Reads errno for the message, so it must be called straight after the failing call, before
// anything else can overwrite errno.
void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Variables passed through from the test's own environment.
const char* const kPassThrough[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TMPDIR"};

// Closes the handle even when opening failed, because SQLite hands back a handle that still needs
// closing in that case; sqlite3_close on a null handle does nothing.
struct Sqlite {
  sqlite3* db = nullptr;
  ~Sqlite() { sqlite3_close(db); }
};

// Each row becomes one string with columns joined by '|' and SQL NULL shown as "NULL", so a row
// (a.html, NULL) reads "a.html|NULL". Rows are sorted so comparisons do not depend on the order
// the query returns. A missing database yields no rows instead of throwing, so a vault that has
// never been indexed still snapshots.
std::vector<std::string> query_rows(const std::string& path, const std::string& sql) {
  std::vector<std::string> rows;
  if (!stdfs::exists(path)) return rows;
  Sqlite conn;
  if (sqlite3_open_v2(path.c_str(), &conn.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    throw std::runtime_error("open index: " + std::string(sqlite3_errmsg(conn.db)));
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(conn.db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    throw std::runtime_error("prepare: " + std::string(sqlite3_errmsg(conn.db)));
  }
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      if (i > 0) row += '|';
      const auto* text = sqlite3_column_text(stmt, i);
      row += text ? reinterpret_cast<const char*>(text) : "NULL";
    }
    rows.push_back(row);
  }
  sqlite3_finalize(stmt);
  std::sort(rows.begin(), rows.end());
  return rows;
}

}  // namespace

std::string binary_path() { return BRENIK_CLI_BINARY; }

namespace {

// The build folder may lie where only root can enter (a clone in root's home
// folder): another user runs a copy kept in a folder everyone may reach.
const std::string& binary_for_other_users() {
  // The static initializer runs once per process. The copy sits in a fresh 0755 folder under the
  // temp directory, and the folder is removed when the process exits.
  static const std::string path = [] {
    std::string folder = (stdfs::temp_directory_path() / "brenik-cli-shared-XXXXXX").string();
    check(::mkdtemp(folder.data()) != nullptr, "mkdtemp");
    stdfs::permissions(folder, stdfs::perms(0755));
    const std::string copy = folder + "/brenik-cli";
    stdfs::copy_file(binary_path(), copy);
    stdfs::permissions(copy, stdfs::perms(0755));
    // atexit takes a plain function pointer, so the lambda cannot capture; the folder name is kept
    // in a static it can reach instead.
    static const std::string remove = folder;
    std::atexit([] {
      std::error_code ec;
      stdfs::remove_all(remove, ec);
    });
    return copy;
  }();
  return path;
}

}  // namespace

// Splits on '\n' and drops nothing but the final terminator: "a\nb\n" gives {"a","b"}, "a\n\n"
// gives {"a",""}, and empty output gives no lines.
std::vector<std::string> RunResult::lines() const {
  std::vector<std::string> out_lines;
  std::size_t start = 0;
  while (start < out.size()) {
    const auto nl = out.find('\n', start);
    if (nl == std::string::npos) {
      out_lines.push_back(out.substr(start));
      break;
    }
    out_lines.push_back(out.substr(start, nl - start));
    start = nl + 1;
  }
  return out_lines;
}

Sandbox::Sandbox() {
  std::string tmpl = (stdfs::temp_directory_path() / "brenik-cli-XXXXXX").string();
  check(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
  // canonical removes symlinked or relative parts of the temp path, so every derived path is
  // absolute and resolved.
  root_ = stdfs::canonical(tmpl).string();
  vault_ = root_ + "/vault";
  home_ = root_ + "/home";
  config_ = root_ + "/config";
  work_ = root_ + "/work";
  for (const auto* dir : {&vault_, &home_, &config_, &work_}) stdfs::create_directories(*dir);
}

// Errors are collected in ec and ignored, so destruction never throws.
Sandbox::~Sandbox() {
  std::error_code ec;
  // Folders a test made unreadable or unwritable must not stop the clean-up.
  for (auto it = stdfs::recursive_directory_iterator(root_, stdfs::directory_options::skip_permission_denied, ec);
       it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    // Gives the owner rwx back on every real directory so remove_all can enter and empty it.
    // Symlinks are skipped so permissions are never changed on targets outside the root.
    if (it->is_directory(ec) && !it->is_symlink(ec)) stdfs::permissions(it->path(), stdfs::perms::owner_all, stdfs::perm_options::add, ec);
  }
  stdfs::remove_all(root_, ec);
}

std::string Sandbox::settings_path() const { return config_ + "/com.corvalen.brenik/settings.json"; }

RunResult Sandbox::run(std::vector<std::string> args) const {
  Invocation inv;
  inv.args = std::move(args);
  return run(inv);
}

// Prepends "--vault <vault>" to the given arguments and passes the stdin choice and input through.
RunResult Sandbox::in_vault(std::vector<std::string> args, Stdin stdin_kind, std::string input) const {
  Invocation inv;
  inv.args = {"--vault", vault_};
  inv.args.insert(inv.args.end(), args.begin(), args.end());
  inv.stdin_kind = stdin_kind;
  inv.input = std::move(input);
  return run(inv);
}

// The child sees no inherited environment except the pass-through names. inv.env is applied on top
// of the defaults and unset_env last, so an unset name is removed even when inv.env sets it.
// std::map keeps the variables sorted, so their order is the same on every run.
RunResult Sandbox::run(const Invocation& inv) const {
  std::map<std::string, std::string> env{
      {"HOME", home_}, {"XDG_CONFIG_HOME", config_}, {"PATH", "/usr/bin:/bin"}};
  for (const char* name : kPassThrough) {
    if (const char* v = std::getenv(name)) env[name] = v;
  }
  for (const auto& [k, v] : inv.env) env[k] = v;
  for (const auto& k : inv.unset_env) env.erase(k);
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // These pointers stay valid because env_strings is fully built and is not changed again before
  // execve.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  // A command run as another user gets the shared copy, since that user may not be able to reach
  // the build folder.
  const std::string program = inv.as_user ? binary_for_other_users() : binary_path();
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), inv.args.begin(), inv.args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  const std::string cwd = inv.cwd.value_or(work_);

  // in_pipe starts at -1 so the ">= 0" checks below skip it when stdin is not a pipe. O_CLOEXEC
  // stops the program from inheriting stray pipe ends; dup2 clears the flag on descriptors 0 to 2.
  int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
  check(::pipe2(out_pipe, O_CLOEXEC) == 0 && ::pipe2(err_pipe, O_CLOEXEC) == 0, "pipe");
  int pty_master = -1, pty_slave = -1;
  if (inv.stdin_kind == Stdin::Pipe) check(::pipe2(in_pipe, O_CLOEXEC) == 0, "pipe");
  if (inv.stdin_kind == Stdin::Terminal) {
    check(::openpty(&pty_master, &pty_slave, nullptr, nullptr, nullptr) == 0, "openpty");
  }
  // Closing the parent's read end before the fork leaves the child's stdout with no reader, and
  // out_fd starts at -1 so the loop collects only stderr.
  if (inv.close_stdout) {
    ::close(out_pipe[0]);
    out_pipe[0] = -1;
  }

  const pid_t pid = ::fork();
  check(pid >= 0, "fork");
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    int in_fd = -1;
    // Closed leaves descriptor 0 shut, so the program starts with no stdin at all. The same
    // happens if /dev/null cannot be opened.
    switch (inv.stdin_kind) {
      case Stdin::DevNull: in_fd = ::open("/dev/null", O_RDONLY); break;
      case Stdin::Pipe: in_fd = in_pipe[0]; break;
      case Stdin::Terminal: in_fd = pty_slave; break;
      case Stdin::Closed: break;
    }
    if (in_fd >= 0) {
      ::dup2(in_fd, 0);
    } else {
      ::close(0);
    }
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    if (inv.as_user) {
      // The order matters: groups and gid must be dropped while still privileged, because after
      // setuid they can no longer be changed. Exit code 126 marks a failed setup step in the
      // child.
      if (::setgroups(0, nullptr) != 0 || ::setgid(inv.as_user->second) != 0 || ::setuid(inv.as_user->first) != 0) {
        ::_exit(126);
      }
    }
    // With remove_cwd the folder is deleted after entering it, so the program starts in a working
    // directory that no longer exists. rmdir only succeeds on an empty folder. If execve fails,
    // the child exits with 127.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    if (inv.remove_cwd && ::rmdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }

  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The parent must close its copies of the child's ends, or reads would never see EOF. The pty
  // master stays open until after waitpid so the terminal is not hung up while the child runs.
  if (pty_slave >= 0) ::close(pty_slave);
  if (in_pipe[0] >= 0) ::close(in_pipe[0]);

  RunResult result;
  std::size_t input_sent = 0;
  int in_fd = in_pipe[1];
  // With no input to send, closing at once lets the child see EOF immediately.
  if (in_fd >= 0 && inv.input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  // Non-blocking writes stop the parent from stalling on a full stdin pipe while the child is
  // blocked on a full stdout pipe.
  if (in_fd >= 0) ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  // poll waits at most one second, so the deadline is checked at least once a second. On timeout
  // the child is killed and the status becomes 128 + 9 = 137.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // Only the two output streams keep the loop alive; unfinished stdin is closed after the loop.
  while (out_fd >= 0 || err_fd >= 0) {
    std::vector<pollfd> fds;
    if (out_fd >= 0) fds.push_back({out_fd, POLLIN, 0});
    if (err_fd >= 0) fds.push_back({err_fd, POLLIN, 0});
    if (in_fd >= 0) fds.push_back({in_fd, POLLOUT, 0});
    const int ready = ::poll(fds.data(), fds.size(), 1000);
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
    if (ready <= 0) continue;
    for (const auto& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == in_fd) {
        // Writes may be partial; input_sent tracks progress. The pipe is closed after the last
        // byte, or on a write error, so the child gets EOF.
        const ssize_t n = ::write(in_fd, inv.input.data() + input_sent, inv.input.size() - input_sent);
        if (n > 0) input_sent += static_cast<std::size_t>(n);
        if (n < 0 || input_sent == inv.input.size()) {
          ::close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      // A read of 0 or an error, such as after a hang-up, ends that stream.
      const ssize_t n = ::read(p.fd, buf, sizeof buf);
      std::string& sink = p.fd == out_fd ? result.out : result.err;
      if (n > 0) {
        sink.append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(p.fd);
        (p.fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  if (in_fd >= 0) ::close(in_fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (pty_master >= 0) ::close(pty_master);
  // Mirrors shell convention: a normal exit gives its code, death by a signal gives 128 plus the
  // signal number.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Paths are relative to the vault. Parent folders are created and an existing file is overwritten;
// binary mode keeps bytes exactly as given.
void Sandbox::write(const std::string& rel, const std::string& content) const {
  const stdfs::path path = stdfs::path(vault_) / rel;
  stdfs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A missing file reads as an empty string, the same as an empty file.
std::string Sandbox::read(const std::string& rel) const {
  std::ifstream in(stdfs::path(vault_) / rel, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Sandbox::exists(const std::string& rel) const {
  struct stat st;
  // lstat makes a dangling symlink count as existing.
  return ::lstat((vault_ + "/" + rel).c_str(), &st) == 0;
}

void Sandbox::mkdir(const std::string& rel) const { stdfs::create_directories(stdfs::path(vault_) / rel); }

void Sandbox::symlink(const std::string& target, const std::string& rel) const {
  const stdfs::path path = stdfs::path(vault_) / rel;
  stdfs::create_directories(path.parent_path());
  // The target is stored exactly as given, so it may be relative or point nowhere.
  stdfs::create_symlink(target, path);
}

void Sandbox::write_settings(const std::string& content) const {
  stdfs::create_directories(stdfs::path(settings_path()).parent_path());
  std::ofstream(settings_path(), std::ios::binary) << content;
}

// nullopt tells "no settings file" apart from an empty one.
std::optional<std::string> Sandbox::read_settings() const {
  if (!stdfs::exists(settings_path())) return std::nullopt;
  std::ifstream in(settings_path(), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Sandbox::index_path() const { return vault_ + "/.brenik/index.db"; }

// The column list fixes what a snapshot compares for each note.
std::vector<std::string> Sandbox::notes() const {
  return query_rows(index_path(),
                    "SELECT path, title, created, modified, tags, body_text, accent, cover_image, subtitle FROM notes");
}

std::vector<std::string> Sandbox::query_index(const std::string& sql) const { return query_rows(index_path(), sql); }

std::vector<std::string> Sandbox::note_paths() const { return query_rows(index_path(), "SELECT path FROM notes"); }

std::vector<std::string> Sandbox::links() const {
  // Each link reads as "source -> target", e.g. "a.html -> b".
  return query_rows(index_path(), "SELECT source_path || ' -> ' || target_name FROM links");
}

// Opens read-write and runs the SQL, which may hold several statements; any failure throws with
// SQLite's message.
void Sandbox::exec_index(const std::string& sql) const {
  Sqlite conn;
  if (sqlite3_open(index_path().c_str(), &conn.db) != SQLITE_OK ||
      sqlite3_exec(conn.db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw std::runtime_error("exec_index: " + std::string(sqlite3_errmsg(conn.db)));
  }
}

// Folders are recorded as "<dir>", so an empty folder created or removed shows up as a change.
// Symlinks are recorded by target and not followed.
State Sandbox::snapshot() const {
  State state;
  std::error_code ec;
  for (auto it = stdfs::recursive_directory_iterator(vault_, ec); it != stdfs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = stdfs::relative(it->path(), vault_).string();
    // The .brenik subtree is left out and its index is compared through notes and links instead.
    // Disabling recursion stops the walk from descending into it at all.
    if (rel == ".brenik" || rel.starts_with(".brenik/")) {
      if (rel == ".brenik") it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink(ec)) {
      state.files[rel] = "-> " + stdfs::read_symlink(it->path(), ec).string();
    } else if (it->is_directory(ec)) {
      state.files[rel] = "<dir>";
    } else if (it->is_regular_file(ec)) {
      // Huge (sparse) fixtures are told apart by size and time, not read.
      const auto size = it->file_size(ec);
      // Above 1 MiB (1048576 bytes), a 2 MiB file is recorded as "<2097152 bytes, T>" with T its
      // raw write-time count.
      if (size > (std::uintmax_t{1} << 20)) {
        const auto time = it->last_write_time(ec).time_since_epoch().count();
        state.files[rel] = "<" + std::to_string(size) + " bytes, " + std::to_string(time) + ">";
      } else {
        state.files[rel] = read(rel);
      }
    } else {
      state.files[rel] = "<special>";  // opening a FIFO would wait for a writer
    }
  }
  state.settings = read_settings();
  state.notes = notes();
  state.links = links();
  return state;
}

namespace {
// Length of the RFC 3339 UTC timestamp at text[pos], or 0 when there is none.
std::size_t timestamp_at(std::string_view text, std::size_t pos) {
  // Takes 19 fixed characters, then an optional fraction, then "+00:00": a value with ".123" is 19
  // + 4 + 6 = 29 long. A "Z" suffix does not match.
  const std::string_view shape = "dddd-dd-ddTdd:dd:dd";
  auto digit = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
  std::size_t i = pos;
  for (char c : shape) {
    if (c == 'd' ? !digit(i) : (i >= text.size() || text[i] != c)) return 0;
    ++i;
  }
  // A '.' followed by any digit count other than 3, 6 or 9 fails the whole match instead of being
  // treated as no fraction.
  if (i < text.size() && text[i] == '.') {
    std::size_t n = 0;
    while (digit(i + 1 + n)) ++n;
    if (n != 3 && n != 6 && n != 9) return 0;
    i += 1 + n;
  }
  if (text.substr(i, 6) != "+00:00") return 0;
  return i + 6 - pos;
}

// Each {TIME} in the pattern consumes exactly one timestamp in the actual line. Text before it
// must match exactly, and the rest is matched recursively, so "saved {TIME}" matches "saved "
// followed by a valid timestamp and nothing after it.
bool line_matches(std::string_view pattern, std::string_view actual) {
  const std::string_view placeholder = "{TIME}";
  const auto at = pattern.find(placeholder);
  if (at == std::string_view::npos) return pattern == actual;
  if (actual.substr(0, at) != pattern.substr(0, at)) return false;
  const std::size_t n = timestamp_at(actual, at);
  return n != 0 && line_matches(pattern.substr(at + placeholder.size()), actual.substr(at + n));
}
}  // namespace

// Output must end in '\n' when it is not empty. The expected stderr gets a trailing newline if it
// lacks one, so "no vault" expects "no vault\n", while an empty expectation requires empty stderr.
void expect_run(const RunResult& result, int status, const std::vector<std::string>& out, const std::string& err) {
  EXPECT_EQ(result.status, status) << "stdout: " << result.out << "\nstderr: " << result.err;
  const auto lines = result.lines();
  EXPECT_EQ(lines.size(), out.size()) << result.out;
  for (std::size_t i = 0; i < std::min(lines.size(), out.size()); ++i) {
    EXPECT_TRUE(line_matches(out[i], lines[i])) << "line " << i << "\n  expected: " << out[i] << "\n  actual:   " << lines[i];
  }
  if (!result.out.empty()) {
    EXPECT_EQ(result.out.back(), '\n');
  }
  EXPECT_EQ(result.err, err.empty() || err.back() == '\n' ? err : err + "\n");
}

// Each case gets a fresh sandbox. The snapshot is taken after setup, so only changes made by the
// command itself count.
void run_cases(const std::vector<CommandCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    if (c.setup) c.setup(sb);
    const State before = sb.snapshot();
    const RunResult result = sb.in_vault(c.args, c.stdin_kind, c.input);
    std::string err = c.err;
    // 7 is the length of "{VAULT}"; every occurrence is replaced with this sandbox's vault path.
    for (auto at = err.find("{VAULT}"); at != std::string::npos; at = err.find("{VAULT}", at)) {
      err.replace(at, 7, sb.vault());
    }
    expect_run(result, c.status, c.out, err);
    // A failing command must leave files, settings and index untouched unless the case allows
    // changes.
    if (c.status != 0 && !c.keeps_changes) {
      EXPECT_TRUE(sb.snapshot() == before) << "a failed command changed the vault";
    }
    if (c.check) c.check(sb);
  }
}

// Metadata version and both timestamps are fixed. title, body and extra_meta are inserted as
// given, without escaping, so extra_meta should end with a newline to keep one tag per line.
std::string note_html(const std::string& title, const std::string& body, const std::string& extra_meta) {
  return "<!DOCTYPE html>\n<html>\n<head>\n"
         "  <meta name=\"brenik:version\" content=\"1\">\n"
         "  <meta name=\"brenik:title\" content=\"" + title + "\">\n"
         "  <meta name=\"brenik:created\" content=\"2024-01-02T03:04:05+00:00\">\n"
         "  <meta name=\"brenik:modified\" content=\"2024-01-02T03:04:05+00:00\">\n" +
         extra_meta + "</head>\n<body>\n" + body + "\n</body>\n</html>";
}

// useradd needs root and its output is discarded. nullopt means the user still does not exist, and
// the caller can then skip.
std::optional<std::pair<unsigned, unsigned>> ordinary_user() {
  constexpr const char* kName = "brenik-test-reader";
  if (::getpwnam(kName) == nullptr) {
    // Another test may be making it at the same moment: look again either way.
    (void)std::system("useradd --system --no-create-home --shell /usr/sbin/nologin brenik-test-reader"
                      " >/dev/null 2>&1");
  }
  const passwd* user = ::getpwnam(kName);
  if (user == nullptr) return std::nullopt;
  return std::pair<unsigned, unsigned>{user->pw_uid, user->pw_gid};
}

// Splits like lines but keeps a final piece that has no newline and sorts the result: "b\na" gives
// {"a","b"}.
std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (auto nl = text.find('\n'); nl != std::string::npos; start = nl + 1, nl = text.find('\n', start)) {
    lines.push_back(text.substr(start, nl - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Creates 25 nested folders each named with 200 'd's, working through directory descriptors so no
// single call ever gets a path longer than 200 characters. The full chain is about 5,000
// characters. levels holds each cumulative relative path, and the leaf file holds an 11-byte
// paragraph.
std::vector<std::string> nest_past_path_max(const std::string& folder, const std::string& leaf) {
  const std::string part(200, 'd');
  std::vector<std::string> levels;
  int at = ::open(folder.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
  if (at < 0) throw std::runtime_error("cannot open " + folder);
  for (int level = 0; level < 25; ++level) {
    levels.push_back(levels.empty() ? part : levels.back() + "/" + part);
    // The old descriptor is closed whether or not this step worked, so a throw leaks nothing.
    const int next = ::mkdirat(at, part.c_str(), 0755) == 0 ? ::openat(at, part.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC) : -1;
    ::close(at);
    if (next < 0) throw std::runtime_error("cannot nest below " + folder);
    at = next;
  }
  const int file = ::openat(at, leaf.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  const bool written = file >= 0 && ::write(file, "<p>deep</p>", 11) == 11;
  if (file >= 0) ::close(file);
  ::close(at);
  if (!written) throw std::runtime_error("cannot write " + leaf);
  return levels;
}

}  // namespace brenik::cli::testing
