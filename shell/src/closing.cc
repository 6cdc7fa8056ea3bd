// Closing a window: its page first saves what is pending, for a bounded
// time, then the window goes; quitting closes every window so. The last
// window closed ends the loop.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <vector>

#include "gtk_shell.h"

namespace brenik::shell {
namespace {

constexpr guint kCloseWaitMs = 3000;

}  // namespace

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->shell->begin_close(w);
  return TRUE;  // the window goes once its page has saved
}

void on_view_close(WebKitWebView*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->shell->begin_close(w);
}

Window* GtkShell::find(const WindowToken& token) {
  auto it = windows_.find(token.label);
  if (it == windows_.end() || it->second->id != token.id) return nullptr;
  return it->second.get();
}

void GtkShell::begin_close(Window* w) {
  if (w->closing) return;
  w->closing = true;
  // A page that stops answering now is left to the close's own time limit.
  unwatch_page(w);
  w->close_cancel = g_cancellable_new();
  // The page saves what is pending; it gets a bounded time for that.
  webkit_web_view_call_async_javascript_function(
      w->view, "const b = window.__brenik_bridge; if (b) await b.beforeClose(); return true;", -1,
      nullptr, nullptr, nullptr, w->close_cancel,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* token = static_cast<WindowToken*>(data);
        GError* error = nullptr;
        GObject* view = g_async_result_get_source_object(result);
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (view != nullptr) g_object_unref(view);
        bool cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (value != nullptr) g_object_unref(value);
        g_clear_error(&error);
        if (!cancelled) token->shell->finish_close(*token);
        delete token;
      },
      new WindowToken{this, w->label, w->id});
  w->close_timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kCloseWaitMs,
      [](gpointer data) -> gboolean {
        auto* token = static_cast<WindowToken*>(data);
        if (Window* win = token->shell->find(*token)) win->close_timer = 0;
        token->shell->finish_close(*token);
        return G_SOURCE_REMOVE;
      },
      new WindowToken{this, w->label, w->id}, [](gpointer data) { delete static_cast<WindowToken*>(data); });
}

void GtkShell::finish_close(const WindowToken& token) {
  Window* w = find(token);
  if (w == nullptr) return;
  if (w->close_timer != 0) {
    g_source_remove(w->close_timer);
    w->close_timer = 0;
  }
  if (w->close_cancel != nullptr) {
    g_cancellable_cancel(w->close_cancel);
    g_object_unref(w->close_cancel);
    w->close_cancel = nullptr;
  }
  unwatch_page(w);
  // The view may outlive its widget for a while; nothing of it may reach the
  // freed window record.
  g_signal_handlers_disconnect_by_data(w->content, w);
  g_signal_handlers_disconnect_by_data(w->view, w);
  g_signal_handlers_disconnect_by_data(w->window, w);
  GtkWidget* window = w->window;
  w->window = nullptr;
  windows_.erase(token.label);
  gtk_widget_destroy(window);
  if (windows_.empty()) gtk_main_quit();
}

void GtkShell::quit_all() {
  if (quitting_) return;
  quitting_ = true;
  std::vector<Window*> all;
  for (auto& [label, w] : windows_) all.push_back(w.get());
  for (Window* w : all) begin_close(w);
}

}  // namespace brenik::shell
