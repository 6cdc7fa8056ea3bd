// The backend's view of the window shell (ShellPort) over brenik::shell.
//
// Callable from any thread: window creation hops to the main thread and waits
// there; reveal asks the file manager over D-Bus (or starts xdg-open), waiting
// at most a few seconds. Under --automation the test seams replace the resource
// folder, the command-link path and the reveal (which then only records).
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

#include "brenik/app/backend.h"
#include "brenik/app/shell_port.h"
#include "brenik/shell/shell.h"

namespace brenik::app {

struct TestSeams {
  std::optional<std::filesystem::path> resource_dir;
  std::optional<std::filesystem::path> command_link;
  std::optional<std::filesystem::path> reveal_log;  // each reveal appends its path as a line
  std::optional<std::filesystem::path> picker_answer_file;
};

// The seams named by the environment; only read when automation is on.
TestSeams test_seams_from_environment();
// The backend's seams named by the environment (the watch limit of
// BRENIK_TEST_WATCH_LIMIT); only read when automation is on.
BackendOptions backend_seams_from_environment();

class ShellAdapter final : public ShellPort {
 public:
  ShellAdapter(shell::Application& app, TestSeams seams) : app_(app), seams_(std::move(seams)) {}

  Status create_window(const WindowRequest& request) override;
  void set_local_file_scope(const std::filesystem::path& folder) override;
  Result<std::filesystem::path> resource_dir() override;
  Status reveal(const std::filesystem::path& absolute) override;
  std::filesystem::path command_link_path() override;
  void emit(const std::string& event, const std::string& payload_json) override;

 private:
  shell::Application& app_;
  TestSeams seams_;
  std::mutex reveal_log_mutex_;
};

}  // namespace brenik::app
