// The GTK side of the shell, shared by its files: a window record, the
// GtkShell that implements Application, and the signal handlers one file
// connects and another defines. Main thread only, but for run_on_main.
//
// application.cc: start-up, windows, bridge routing, schemes, automation;
// menu.cc: the menu bar; closing.cc: closing windows and quitting;
// recovery.cc: a page that stops answering or whose process ends.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "brenik/shell/shell.h"
#include "hang_watch.h"
#include "schemes.h"

namespace brenik::shell {

// Runs fn on the main thread (at once when called there, from its loop).
template <class F>
void run_on_main(F fn) {
  auto* task = new F(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<F*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<F*>(data); });
}

class GtkShell;

struct Window {
  GtkShell* shell = nullptr;
  std::uint64_t id = 0;
  std::string label;
  std::string address;  // what the window was opened on
  std::string secret;
  int content_width = 0;
  int content_height = 0;
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  GtkWidget* menubar = nullptr;
  GtkAccelGroup* accels = nullptr;
  WebKitUserContentManager* content = nullptr;  // owned by the view
  WebKitWebView* view = nullptr;
  bool closing = false;
  guint close_timer = 0;
  GCancellable* close_cancel = nullptr;
  // Whether the page still answers (recovery.cc).
  HangWatch hang;
  guint hang_timer = 0;
  GCancellable* ping_cancel = nullptr;
  bool ending_hung = false;  // the shell is ending the page's process because it stopped answering
};

// Identifies a window across asynchronous callbacks that may outlive it.
struct WindowToken {
  GtkShell* shell;
  std::string label;
  std::uint64_t id;
};

class GtkShell final : public Application {
 public:
  explicit GtkShell(Config config) : config_(std::move(config)) {}
  ~GtkShell() override;

  Expected<void> init();

  void set_invoke_handler(InvokeHandler handler) override { invoke_ = std::move(handler); }
  void set_setup_hook(std::function<Expected<void>(Application&)> hook) override {
    setup_ = std::move(hook);
  }
  int run() override;
  Expected<void> set_menu(std::vector<Submenu> menu) override;
  Expected<void> create_window(WindowConfig window) override;
  void set_local_file_scope(const std::filesystem::path& folder) override { scope_.set(folder); }
  const AppInfo& info() const override { return config_.info; }
  void emit(std::string event, std::string payload_json) override;

  // Callbacks.
  void on_message(Window* w, JSCValue* value, WebKitScriptMessageReply* reply);
  void serve_app(WebKitURISchemeRequest* request);
  void serve_asset(WebKitURISchemeRequest* request);
  void serve_parked(WebKitURISchemeRequest* request);
  std::string park_reply(const WebKitWebView* view, std::string json);
  void serve_local_file(WebKitURISchemeRequest* request);
  void begin_close(Window* w);
  void finish_close(const WindowToken& token);
  void quit_all();
  WebKitWebView* automation_view();
  Window* find(const WindowToken& token);
  // Recovery of a page that stops answering or whose process ends (recovery.cc).
  void watch_page(Window* w);
  void unwatch_page(Window* w);
  void hang_tick(Window* w);
  void page_answered(const WindowToken& token, std::uint64_t generation);
  void page_process_ended(Window* w, WebKitWebProcessTerminationReason reason);

 private:
  Expected<Window*> create_window_main(const WindowConfig& cfg);
  void install_menubar(Window* w);
  void start();

  Config config_;
  WebKitWebContext* context_ = nullptr;
  GdkPixbuf* icon_ = nullptr;
  std::map<std::string, std::unique_ptr<Window>> windows_;
  std::vector<Submenu> menu_;
  InvokeHandler invoke_;
  std::function<Expected<void>(Application&)> setup_;
  LocalFileScope scope_;
  ParkedReplies parked_;
  std::uint64_t next_id_ = 1;
  bool automation_claimed_ = false;
  bool quitting_ = false;
  std::atomic<bool> running_{false};
  int exit_status_ = 0;
};

// Signal handlers connected in application.cc.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data);                         // closing.cc
void on_view_close(WebKitWebView*, gpointer data);                                       // closing.cc
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data);  // recovery.cc
void on_responsive_changed(GObject*, GParamSpec*, gpointer data);                        // recovery.cc

}  // namespace brenik::shell
