// What the desktop backend needs of the window shell, and nothing more.
//
// The backend and its commands see the shell only through this interface, so
// they run in-process under test with a fake. Implementations must be callable
// from any thread (command tasks run off the GTK main thread); the real one
// hands GTK work to the main thread and waits only where a reply is needed.
#pragma once

#include <filesystem>
#include <string>

#include "brenik/error.h"

namespace brenik::app {

struct WindowRequest {
  std::string label;  // unique; a label in use is refused
  std::string url;    // an address of the embedded front end, e.g. "index.html?note=a.html"
  std::string title;
  int width = 0;      // inner size in logical pixels
  int height = 0;
};

class ShellPort {
 public:
  virtual ~ShellPort() = default;

  // Creates a window; Io with the shell's text when refused (label in use).
  virtual Status create_window(const WindowRequest& request) = 0;
  // Files the page may load through the local-file scheme: this folder and below.
  virtual void set_local_file_scope(const std::filesystem::path& folder) = 0;
  // The folder of the running desktop executable (resources/ lies beside it).
  virtual Result<std::filesystem::path> resource_dir() = 0;
  // Shows the item selected in the file manager; never waits for it.
  virtual Status reveal(const std::filesystem::path& absolute) = 0;
  // Where the command link lives ("/usr/local/bin/brenik" unless a test says otherwise).
  virtual std::filesystem::path command_link_path() = 0;
  // Tells the page of every window about something it did not ask for
  // (payload_json: a JSON value); never waits for the pages.
  virtual void emit(const std::string& event, const std::string& payload_json) = 0;
};

}  // namespace brenik::app
