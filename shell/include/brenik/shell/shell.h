// The window shell: GTK windows hosting WebKit web views that show a front
// end compiled into the program, and the bridge through which those pages
// call the program.
//
// It knows nothing of what the program does: it serves the embedded assets
// under the app scheme, local files inside one folder under the local-file
// scheme, hands every permitted call of a page to the invoke handler, renders
// a declared menu, asks a page to save before its window closes, and loads a
// page again when it stops answering or its web process ends (the address
// then carries "recovered=" and the reason: crashed, memory, unresponsive or
// ended).
//
// Threads: create(), run() and everything named "main thread only" belong to
// the thread that created the Application. Marked methods may be called from
// any thread; replies (Reply) may be sent from any thread, exactly once.
// Failures are returned as texts (the shell's own error texts).
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brenik::shell {

template <class T>
using Expected = std::expected<T, std::string>;

struct AppInfo {
  std::string name;         // product name; also the first submenu's title
  std::string version;
  std::string description;
  std::string identifier;   // reverse-DNS identifier
};

struct WindowConfig {
  std::string label;  // unique among open windows
  std::string url;    // an address of the embedded assets, e.g. "index.html?note=a.html"
  std::string title;
  int width = 0;      // size of the page's area, in logical pixels
  int height = 0;
};

// Predefined menu items; the shell gives each its platform title and action.
enum class MenuItem { About, Separator, Quit, Undo, Redo, Cut, Copy, Paste, SelectAll, Minimize };

struct Submenu {
  std::string title;
  std::vector<MenuItem> items;
};

// One IPC call of a page that passed the permission check.
struct Call {
  std::string window_label;
  std::string command;
  std::string args_json;  // the page's argument object as JSON text (not yet validated)
};

// Answers one call. Callable from any thread; the first answer wins, later
// ones are ignored. A Reply dropped unanswered rejects the call.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void resolve(std::string json) = 0;  // the reply value as JSON text
  virtual void reject(std::string text) = 0;   // the error text the promise rejects with
  // Rejects with an error the page can tell apart by kind (a short name made
  // of letters and "_"); the promise rejects with an object {kind, message}
  // whose text is the message.
  virtual void reject_kind(std::string kind, std::string text) {
    (void)kind;
    reject(std::move(text));
  }
};

// Handles a call; false when the command is unknown (the shell then rejects
// with "Command {} not found" and drops the reply). Runs on the main thread
// and must not block.
using InvokeHandler = std::function<bool(Call, std::shared_ptr<Reply>)>;

struct Config {
  AppInfo info;
  WindowConfig main_window;
  // Permission sets granted to every window, e.g. "core:default", "dialog:default".
  std::vector<std::string> capabilities;
  // Resource path of the embedded assets inside the registered GResources
  // (e.g. "/com/corvalen/brenik/dist"); "/index.html" must lie below it.
  std::string assets_root;
  // Resource path of the default window icon (a PNG); empty for none.
  std::string icon_resource;
  // Allows WebDriver automation; only then are test seams honoured.
  bool automation = false;
  // Test seam: the folder/file picker answers with this file's first line
  // (an absolute path) instead of showing a dialog; a missing or empty file
  // answers "cancelled".
  std::optional<std::filesystem::path> picker_answer_file;
};

class Application {
 public:
  // Initialises GTK and the web context. Fails when no display can be opened.
  static Expected<std::unique_ptr<Application>> create(Config config);
  virtual ~Application() = default;

  virtual void set_invoke_handler(InvokeHandler handler) = 0;
  // Runs once the loop is ready, after the main window exists. An error stops
  // the program with "Failed to setup app: {}".
  virtual void set_setup_hook(std::function<Expected<void>(Application&)> hook) = 0;

  // Runs the event loop until the last window has closed; returns the exit status.
  virtual int run() = 0;

  // Main thread only. Replaces the menu bar of every window, present and future.
  virtual Expected<void> set_menu(std::vector<Submenu> menu) = 0;
  // Any thread: hops to the main thread and waits for the outcome. A label in
  // use is refused.
  virtual Expected<void> create_window(WindowConfig window) = 0;
  // Any thread. Files the local-file scheme may serve: this folder and below,
  // symlinks resolved. A folder that cannot be resolved serves nothing.
  virtual void set_local_file_scope(const std::filesystem::path& folder) = 0;

  // Any thread, never waits: calls the handlers the top page of every window
  // registered with onEvent as handler(event, value of payload_json).
  virtual void emit(std::string event, std::string payload_json) = 0;

  virtual const AppInfo& info() const = 0;
};

// Scheme of the embedded assets ("brenik://localhost/index.html") and of
// local files ("brenik-file://localhost/<percent-encoded absolute path>").
inline constexpr const char* kAppScheme = "brenik";
inline constexpr const char* kLocalFileScheme = "brenik-file";

}  // namespace brenik::shell
