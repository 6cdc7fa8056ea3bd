// A page that stops answering, or whose web process ends, is loaded again.
//
// A note's preview runs the note's scripts in the page's own web process, so
// one looping script freezes the whole window: its sidebar, tabs and every
// control. The shell pings each page every second and listens to WebKit's
// own verdict on its process (HangWatch); a page stalled for a few seconds
// has its process ended. Like a page whose process crashed, it is then loaded
// again with the reason in its address: it restores its unsaved text and
// says what happened.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "bridge.h"
#include "gtk_shell.h"

namespace brenik::shell {
namespace {

HangWatch::Clock::time_point now() { return HangWatch::Clock::now(); }

struct PingToken {
  WindowToken window;
  std::uint64_t generation;
};

gboolean on_hang_tick(gpointer data) {
  auto* token = static_cast<WindowToken*>(data);
  Window* w = token->shell->find(*token);
  if (w == nullptr) return G_SOURCE_REMOVE;
  token->shell->hang_tick(w);
  return G_SOURCE_CONTINUE;
}

void on_ping_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* token = static_cast<PingToken*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value != nullptr) g_object_unref(value);
  const bool cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  g_clear_error(&error);
  // A failed call was still read by the page's process: it counts as an answer.
  if (!cancelled) token->window.shell->page_answered(token->window, token->generation);
  delete token;
}

}  // namespace

void GtkShell::watch_page(Window* w) {
  w->hang.reset(now());
  w->ping_cancel = g_cancellable_new();
  w->hang_timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(HangWatch::kTick.count()), on_hang_tick, new WindowToken{this, w->label, w->id},
      [](gpointer data) { delete static_cast<WindowToken*>(data); });
}

void GtkShell::unwatch_page(Window* w) {
  if (w->hang_timer != 0) {
    g_source_remove(w->hang_timer);
    w->hang_timer = 0;
  }
  if (w->ping_cancel != nullptr) {
    g_cancellable_cancel(w->ping_cancel);
    g_object_unref(w->ping_cancel);
    w->ping_cancel = nullptr;
  }
}

void GtkShell::hang_tick(Window* w) {
  if (w->closing || w->ending_hung) return;
  bool ping = false;
  if (w->hang.tick(now(), &ping)) {
    std::fprintf(stderr, "The page of window %s stopped answering; ending its process\n", w->label.c_str());
    w->ending_hung = true;
    webkit_web_view_terminate_web_process(w->view);
    return;
  }
  if (!ping) return;
  w->hang.ping_sent(now());
  webkit_web_view_call_async_javascript_function(w->view, "return true;", -1, nullptr, nullptr, nullptr, w->ping_cancel,
                                                 on_ping_done,
                                                 new PingToken{{this, w->label, w->id}, w->hang.generation()});
}

void GtkShell::page_answered(const WindowToken& token, std::uint64_t generation) {
  if (Window* w = find(token)) w->hang.answered(generation, now());
}

// The view would stay frozen on its last frame: it loads the page again,
// which learns why from its address and restores its unsaved text.
void GtkShell::page_process_ended(Window* w, WebKitWebProcessTerminationReason reason) {
  const bool hung = w->ending_hung && reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API;
  w->ending_hung = false;
  if (w->closing) return;
  const char* why = hung                                                ? "unresponsive"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory"
                    : reason == WEBKIT_WEB_PROCESS_CRASHED               ? "crashed"
                                                                         : "ended";
  std::fprintf(stderr, "The page of window %s stopped (%s); reloading it\n", w->label.c_str(), why);
  // Pings to the process that ended answer nothing now.
  if (w->ping_cancel != nullptr) {
    g_cancellable_cancel(w->ping_cancel);
    g_object_unref(w->ping_cancel);
  }
  w->ping_cancel = g_cancellable_new();
  w->hang.reset(now());
  const gchar* uri = webkit_web_view_get_uri(w->view);
  const std::string address = reload_address(uri != nullptr ? uri : w->address, why);
  webkit_web_view_load_uri(w->view, address.c_str());
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->shell->page_process_ended(w, reason);
}

void on_responsive_changed(GObject* view, GParamSpec*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->hang.webkit_reports(webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(view)) != FALSE, now());
}

}  // namespace brenik::shell
