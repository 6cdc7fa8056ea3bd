// Opening a vault in the desktop backend, the first time (no index yet) and
// again unchanged, beside `rg --files` walking the same folder and the
// command line's `reindex` building the same index; printed as ratios. The
// backend runs in-process behind the real dispatcher, with a shell that does
// nothing, so the time is the command's own: walk, read, parse, compare with
// the index, write what differs, list, reply. First opens and rebuilds take
// turns, so both meet the same load of the machine.
//
//   open_vault_bench --vault=DIR [--runs=N] [--cli=BRENIK_CLI] [--unchanged-only]
//
// --unchanged-only times only the opens of an indexed vault (one untimed
// first open builds the index), for a profiler's view of them alone.
//
// DIR is copied to a scratch folder beside it first, so the benchmark never
// touches the index other benchmarks build in DIR.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "brenik/app/backend.h"
#include "brenik/app/dispatcher.h"
#include "brenik/app/shell_port.h"
#include "nlohmann/json.hpp"

extern char** environ;

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

class QuietShell : public brenik::app::ShellPort {
 public:
  brenik::Status create_window(const brenik::app::WindowRequest&) override { return {}; }
  void set_local_file_scope(const stdfs::path&) override {}
  brenik::Result<stdfs::path> resource_dir() override { return stdfs::path("/nonexistent"); }
  brenik::Status reveal(const stdfs::path&) override { return {}; }
  stdfs::path command_link_path() override { return "/nonexistent/brenik"; }
  void emit(const std::string&, const std::string&) override {}
};

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Wall-clock seconds of fn; its processor seconds (all threads) are added to *cpu.
double seconds_of(const std::function<void()>& fn, double* cpu = nullptr) {
  const double cpu_start = cpu_seconds();
  const auto start = Clock::now();
  fn();
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  if (cpu != nullptr) *cpu += cpu_seconds() - cpu_start;
  return wall;
}

// This process's resident memory now, in KiB (0 when unknown).
long resident_kib() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
  }
  std::fclose(f);
  return kib;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs a program (looked up on PATH) with its output thrown away; false when
// it is missing or fails.
bool run_quietly(std::vector<std::string> args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string load_average() {
  double load[1] = {0};
  if (getloadavg(load, 1) != 1) return "unknown";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", load[0]);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  stdfs::path source, cli;
  int runs = 5;
  bool unchanged_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--vault=")) source = arg.substr(8);
    if (arg.starts_with("--runs=")) runs = std::max(1, std::atoi(argv[i] + 7));
    if (arg.starts_with("--cli=")) cli = stdfs::absolute(arg.substr(6));
    if (arg == "--unchanged-only") unchanged_only = true;
  }
  if (source.empty() || !stdfs::is_directory(source)) {
    std::fprintf(stderr, "usage: open_vault_bench --vault=DIR [--runs=N]\n");
    return 2;
  }

  const stdfs::path scratch = source.parent_path() / "open-vault-scratch";
  const stdfs::path vault = scratch / "vault";
  stdfs::remove_all(scratch);
  stdfs::create_directories(vault);
  for (const auto& entry : stdfs::directory_iterator(source)) {
    if (entry.path().filename() == ".brenik") continue;
    stdfs::copy(entry.path(), vault / entry.path().filename(), stdfs::copy_options::recursive);
  }

  brenik::app::BackendOptions options;
  options.settings_path = [p = scratch / "settings.json"] { return brenik::Result<stdfs::path>(p); };
  // A backend as the program has at its start; opens on the same one after
  // the first are those of a note window or of reopening the vault.
  struct Program {
    std::shared_ptr<brenik::app::Backend> backend;
    std::unique_ptr<brenik::app::Dispatcher> dispatcher;
  };
  auto start_program = [&] {
    Program p;
    p.backend = std::make_shared<brenik::app::Backend>(std::make_shared<QuietShell>(), options);
    p.dispatcher = std::make_unique<brenik::app::Dispatcher>(p.backend);
    return p;
  };
  std::string last_reply;
  auto open = [&](Program& program) {
    std::promise<brenik::app::IpcReply> reply;
    auto answer = reply.get_future();
    const nlohmann::json args = {{"path", vault.string()}};
    program.dispatcher->dispatch(brenik::app::IpcCall{"main", "open_vault", args.dump()},
                                 [&](brenik::app::IpcReply r) { reply.set_value(std::move(r)); });
    auto r = answer.get();
    if (!r.ok) {
      std::fprintf(stderr, "open_vault failed: %s\n", r.text.c_str());
      std::exit(1);
    }
    last_reply = std::move(r.text);
  };

  struct Series {
    std::vector<double> wall;
    double cpu = 0;
    double per_run_cpu() const { return cpu / static_cast<double>(wall.size()); }
  };
  Series first, at_start, again;
  std::vector<double> reindex;
  bool have_cli = !cli.empty();
  if (unchanged_only) {
    Program program = start_program();
    open(program);
    have_cli = false;
  }
  for (int i = 0; i < (unchanged_only ? 0 : std::min(runs, 3)); ++i) {
    stdfs::remove_all(vault / ".brenik");
    if (have_cli) {
      reindex.push_back(seconds_of([&] { have_cli = run_quietly({cli, "--vault", vault, "reindex"}); }));
      stdfs::remove_all(vault / ".brenik");
    }
    Program program = start_program();
    first.wall.push_back(seconds_of([&] { open(program); }, &first.cpu));
  }
  for (int i = 0; i < runs; ++i) {
    Program program = start_program();
    at_start.wall.push_back(seconds_of([&] { open(program); }, &at_start.cpu));
  }
  {
    Program program = start_program();
    open(program);
    for (int i = 0; i < runs; ++i) again.wall.push_back(seconds_of([&] { open(program); }, &again.cpu));
  }
  // Folder listings, as the sidebar asks for them: the top of the vault and
  // its largest folder, on a program that has just opened it.
  struct Listing {
    std::string folder;
    std::size_t entries = 0;
    std::vector<double> wall;
  };
  std::vector<Listing> listings;
  {
    std::string largest;
    std::size_t most = 0;
    for (const auto& entry : stdfs::directory_iterator(vault)) {
      if (!entry.is_directory() || entry.path().filename().string().starts_with(".")) continue;
      const auto n = static_cast<std::size_t>(std::distance(stdfs::directory_iterator(entry.path()), {}));
      if (n > most) most = n, largest = entry.path().filename().string();
    }
    listings.push_back({"", 0, {}});
    if (!largest.empty()) listings.push_back({largest, 0, {}});
    Program program = start_program();
    open(program);
    for (auto& l : listings) {
      const nlohmann::json args = {{"relPath", l.folder}};
      for (int i = 0; i < runs; ++i) {
        std::string text;
        // Until the reply is written; reading it is the page's part.
        l.wall.push_back(seconds_of([&] {
          std::promise<brenik::app::IpcReply> reply;
          auto answer = reply.get_future();
          program.dispatcher->dispatch(brenik::app::IpcCall{"main", "list_directory", args.dump()},
                                       [&](brenik::app::IpcReply r) { reply.set_value(std::move(r)); });
          text = std::move(answer.get().text);
        }));
        l.entries = nlohmann::json::parse(text).size();
      }
    }
  }
  std::vector<double> walk;
  bool have_rg = true;
  for (int i = 0; i < runs && have_rg; ++i) {
    walk.push_back(seconds_of([&] { have_rg = run_quietly({"rg", "--files", vault}); }));
  }

  std::printf("open_vault of %zu notes (median wall time; processor time of all threads)\n",
              nlohmann::json::parse(last_reply).at("path").size());
  auto line = [](const char* what, const Series& s) {
    std::printf("  %-34s %7.3f s   (processor %.3f s)\n", what, median(s.wall), s.per_run_cpu());
  };
  if (!first.wall.empty()) line("first time (no index)", first);
  line("unchanged, at program start", at_start);
  line("unchanged, again in the same run", again);
  if (have_cli) {
    std::printf("  brenik-cli reindex (no index)       %7.3f s\n", median(reindex));
    std::printf("  ratio of first time to reindex: %.2f (target: within 1.5)\n", median(first.wall) / median(reindex));
  } else {
    std::printf("  brenik-cli reindex: not given or failed (--cli=PATH), no ratio\n");
  }
  std::printf("  target for unchanged: under 1 s, within 5x of rg --files\n");
  for (const auto& l : listings) {
    const std::string what = "list_directory " + (l.folder.empty() ? std::string("(the top)") : l.folder) + ", " +
                             std::to_string(l.entries) + " entries";
    std::printf("  %-34s %7.3f s   (target for a folder: within 0.3 s)\n", what.c_str(), median(l.wall));
  }
  std::printf("  resident memory after the opens: %.0f MB (the desktop's target: under 500 MB)\n",
              static_cast<double>(resident_kib()) / 1024.0);
  std::printf("  hardware threads: %u, load average at the end: %s\n", std::thread::hardware_concurrency(),
              load_average().c_str());
  if (have_rg) {
    const double rg = median(walk);
    std::printf("  rg --files                         %7.3f s\n", rg);
    if (!first.wall.empty()) std::printf("  ratio to rg --files: first time %.1f\n", median(first.wall) / rg);
    std::printf("  ratio to rg --files: unchanged at start %.1f, unchanged again %.1f (target: within 5)\n",
                median(at_start.wall) / rg, median(again.wall) / rg);
  } else {
    std::printf("  rg --files: not installed, no ratio (make bench installs ripgrep)\n");
  }
  stdfs::remove_all(scratch);
  return 0;
}
