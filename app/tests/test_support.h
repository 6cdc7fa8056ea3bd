// Shared fixtures of the backend tests: temporary folders, a fake shell, and
// a harness that calls commands through the real dispatcher.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "brenik/app/backend.h"
#include "brenik/app/dispatcher.h"
#include "brenik/app/shell_port.h"

namespace brenik::app::testing {

namespace stdfs = std::filesystem;

// A fresh folder under the system's temporary folder, removed when dropped.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (stdfs::temp_directory_path() / "brenik-app-XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = made;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    stdfs::remove_all(path_, ec);
  }
  const stdfs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  stdfs::path path_;
};

inline void write_file(const stdfs::path& path, std::string_view text) {
  stdfs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A file of the given size that holds no data: fast at any size.
inline void write_sparse_file(const stdfs::path& path, std::uint64_t size) {
  write_file(path, "");
  stdfs::resize_file(path, size);
}

inline std::string read_file(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every file and folder under root (".brenik" and the sentinels of
// Harness::settle left out), with file contents:
// the picture an error path must leave unchanged.
inline std::map<std::string, std::string> tree_of(const stdfs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = stdfs::recursive_directory_iterator(root); it != stdfs::recursive_directory_iterator(); ++it) {
    const auto rel = stdfs::relative(it->path(), root).string();
    if (rel == ".brenik" || rel == ".settle") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink()) {
      out[rel] = "-> " + stdfs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel + "/"] = "";
    } else if (it->is_regular_file()) {
      out[rel] = read_file(it->path());
    } else {
      out[rel] = "(special file)";  // reading a FIFO would block
    }
  }
  return out;
}

// Points HOME and XDG_CONFIG_HOME at a temporary folder for one test.
class TempHome {
 public:
  TempHome() { set(); }
  ~TempHome() {
    restore("HOME", old_home_);
    restore("XDG_CONFIG_HOME", old_config_);
  }
  const stdfs::path& path() const { return dir_.path(); }
  stdfs::path settings_path() const { return dir_.path() / "config/com.corvalen.brenik/settings.json"; }

 private:
  void set() {
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    if (const char* c = std::getenv("XDG_CONFIG_HOME")) old_config_ = c;
    ::setenv("HOME", dir_.str().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  TempDir dir_;
  std::optional<std::string> old_home_, old_config_;
};

// A shell that records what it is asked to do.
class FakeShell : public ShellPort {
 public:
  Status create_window(const WindowRequest& request) override {
    std::lock_guard<std::mutex> guard(mutex);
    if (refuse_windows) return fail(BrenikError::io_message("window refused"));
    for (const auto& w : windows) {
      if (w.label == request.label) {
        return fail(BrenikError::io_message(fmt_label_taken(request.label)));
      }
    }
    windows.push_back(request);
    return {};
  }
  void set_local_file_scope(const stdfs::path& folder) override {
    std::lock_guard<std::mutex> guard(mutex);
    scopes.push_back(folder);
  }
  Result<stdfs::path> resource_dir() override {
    std::lock_guard<std::mutex> guard(mutex);
    if (!resources) return fail(BrenikError::io_message("no resource folder"));
    return *resources;
  }
  Status reveal(const stdfs::path& absolute) override {
    std::lock_guard<std::mutex> guard(mutex);
    revealed.push_back(absolute);
    return {};
  }
  stdfs::path command_link_path() override {
    std::lock_guard<std::mutex> guard(mutex);
    return link_path;
  }

  void emit(const std::string& event, const std::string& payload_json) override {
    std::lock_guard<std::mutex> guard(mutex);
    emitted.push_back({event, payload_json});
  }
  std::vector<std::pair<std::string, std::string>> emitted_events() {
    std::lock_guard<std::mutex> guard(mutex);
    return emitted;
  }

  static std::string fmt_label_taken(const std::string& label) {
    return "a window with label `" + label + "` already exists";
  }

  std::mutex mutex;
  std::vector<WindowRequest> windows;
  std::vector<stdfs::path> scopes;
  std::vector<stdfs::path> revealed;
  std::vector<std::pair<std::string, std::string>> emitted;  // event, payload
  std::optional<stdfs::path> resources;
  stdfs::path link_path;
  bool refuse_windows = false;
};

struct Reply {
  bool ok = false;
  std::string text;
  std::string kind;  // a failed command's error kind
  nlohmann::json json() const { return nlohmann::json::parse(text); }
  // A notes list (open_vault, list_notes) as one record per note.
  nlohmann::json notes() const {
    const nlohmann::json columns = json();
    nlohmann::json out = nlohmann::json::array();
    for (std::size_t i = 0; i < columns.at("path").size(); ++i) {
      nlohmann::json record = nlohmann::json::object();
      for (const auto& [key, column] : columns.items()) record[key] = column.at(i);
      out.push_back(std::move(record));
    }
    return out;
  }
};

// A backend with a fake shell and its own settings file, called through the
// real dispatcher; every call waits for its reply (generously).
class Harness {
 public:
  // watch_limit: the backend's seam, at most that many inotify watches per watch.
  explicit Harness(std::optional<std::size_t> watch_limit = std::nullopt)
      : shell(std::make_shared<FakeShell>()),
        settings_path(home.settings_path()),
        drafts_path(home.path() / "state/com.corvalen.brenik/drafts.json") {
    BackendOptions options;
    options.settings_path = [p = settings_path] { return Result<stdfs::path>(p); };
    options.drafts_path = [p = drafts_path] { return Result<stdfs::path>(p); };
    options.watch_limit = watch_limit;
    backend = std::make_shared<Backend>(shell, std::move(options));
    dispatcher = std::make_unique<Dispatcher>(backend);
  }
  ~Harness() {
    dispatcher.reset();
    backend.reset();
  }

  Reply call(const std::string& command, const nlohmann::json& args = nlohmann::json::object(),
             const std::string& window = "main") {
    auto promise = std::make_shared<std::promise<IpcReply>>();
    auto future = promise->get_future();
    const bool handled = dispatcher->dispatch(IpcCall{window, command, args.dump()},
                                              [promise](IpcReply r) { promise->set_value(std::move(r)); });
    if (!handled) return Reply{false, "Command " + command + " not found", {}};
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << command << " never answered";
      return Reply{};
    }
    IpcReply r = future.get();
    return Reply{r.ok, r.text, r.kind};
  }

  // Opens the vault and expects success.
  nlohmann::json open(const stdfs::path& vault, const std::string& window = "main") {
    Reply r = call("open_vault", {{"path", vault.string()}}, window);
    EXPECT_TRUE(r.ok) << r.text;
    return r.ok ? r.notes() : nlohmann::json();
  }

  // Waits until the indexing thread has handled every change made so far: a
  // first sentinel note's batch holds or follows them, and a second one is
  // indexed only after that batch is done.
  void settle(const stdfs::path& root) {
    for (const char* step : {"a", "b"}) {
      const std::string rel = ".settle/" + std::string(step) + std::to_string(++settles_) + ".html";
      write_file(root / rel, "<p>sentinel</p>");
      const bool seen = eventually_indexed(rel);
      EXPECT_TRUE(seen) << "the indexing thread never indexed " << rel;
    }
  }

  // The files under root and the index's rows, once background indexing has
  // settled: an error path must leave both as they were.
  std::pair<std::map<std::string, std::string>, std::string> picture(const stdfs::path& root) {
    settle(root);
    nlohmann::json rows = nlohmann::json::array();
    for (auto& row : call("list_notes").notes()) {
      if (!row["path"].get<std::string>().starts_with(".settle/")) rows.push_back(row);
    }
    return {tree_of(root), rows.dump()};
  }

  std::vector<std::string> indexed_paths() {
    Reply r = call("list_notes");
    std::vector<std::string> out;
    if (!r.ok) return out;
    for (const auto& n : r.notes()) out.push_back(n["path"]);
    std::sort(out.begin(), out.end());
    return out;
  }

  bool eventually_indexed(const std::string& rel);

  TempHome home;  // HOME and XDG_CONFIG_HOME point here while the harness lives
  std::shared_ptr<FakeShell> shell;
  stdfs::path settings_path;
  stdfs::path drafts_path;
  std::shared_ptr<Backend> backend;
  std::unique_ptr<Dispatcher> dispatcher;

 private:
  int settles_ = 0;
};

// Polls until cond holds or the deadline passes; the result of the last poll.
inline bool eventually(const std::function<bool()>& cond,
                       std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return cond();
}

inline bool Harness::eventually_indexed(const std::string& rel) {
  return eventually([&] {
    auto paths = indexed_paths();
    return std::find(paths.begin(), paths.end(), rel) != paths.end();
  });
}

// A note file in the system's format, for fixtures.
inline std::string note_html(const std::string& title, const std::string& body,
                             const std::string& extra_meta = "") {
  return "<!DOCTYPE html>\n<html>\n<head>\n  <meta name=\"brenik:version\" content=\"1\">\n"
         "  <meta name=\"brenik:title\" content=\"" + title + "\">\n"
         "  <meta name=\"brenik:created\" content=\"2024-01-01T00:00:00+00:00\">\n"
         "  <meta name=\"brenik:modified\" content=\"2024-01-02T00:00:00+00:00\">\n" + extra_meta +
         "</head>\n<body>\n" + body + "\n</body>\n</html>";
}

}  // namespace brenik::app::testing
