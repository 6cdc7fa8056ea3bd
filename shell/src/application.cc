// The GTK implementation of Application: start-up, windows, bridge routing,
// schemes and automation (the menu, closing and recovery have files of their
// own; gtk_shell.h). Everything here runs on the main thread but Reply
// answers, create_window and set_local_file_scope, which hop to it.
#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "bridge.h"
#include "brenik/shell/shell.h"
#include "dialog.h"
#include "gtk_shell.h"
#include "permissions.h"
#include "schemes.h"

namespace brenik::shell {
namespace {

constexpr const char* kAppOrigin = "brenik://localhost/";

// Keeps a large reply's JSON for the page to fetch; runs on the main thread
// and returns the token that fetches it.
using Park = std::function<std::string(std::string json)>;

// Answers one script message; the answer is delivered on the main thread.
class ScriptReply final : public Reply {
 public:
  // Takes its own references on the WebKit reply and the script context. answer() releases them on
  // the main thread when the first answer is delivered.
  ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context, Park park)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))),
        park_(std::move(park)) {}
  // A reply that was never answered still settles the page's promise. After an earlier answer,
  // send sees done_ already set and does nothing.
  ~ScriptReply() override { send(encode_reject("the call was dropped unanswered")); }

  // Small replies, or replies with no Park function, go inline through send. Larger JSON is stored
  // by park on the main thread, and the page gets an encoded token to fetch it through the app
  // scheme (serve_parked). This path sets done_ itself because it bypasses send.
  void resolve(std::string json) override {
    if (json.size() < kParkedReplyMin || !park_) {
      send(encode_resolve(json));
      return;
    }
    // exchange returns the old flag, so only the first answer from any thread gets past this point
    // and later ones are dropped.
    if (done_.exchange(true)) return;
    // The task captures copies of the pointers and of park, not this, so it still works if the
    // ScriptReply is destroyed before the main thread runs it.
    run_on_main([reply = reply_, context = context_, park = park_, json = std::move(json)]() mutable {
      answer(reply, context, encode_parked(park(std::move(json))));
    });
  }
  void reject(std::string text) override { send(encode_reject(text)); }
  void reject_kind(std::string kind, std::string text) override { send(encode_reject_kind(kind, text)); }

 private:
  // Shared path for every inline answer. The atomic flag decides which answer wins across threads,
  // and delivery always happens on the main thread.
  void send(std::string encoded) {
    if (done_.exchange(true)) return;
    run_on_main([reply = reply_, context = context_, encoded = std::move(encoded)] {
      answer(reply, context, encoded);
    });
  }

  // On the main thread: the page's promise gets the text; the references go.
  static void answer(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& encoded) {
    JSCValue* value = jsc_value_new_string(context, encoded.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    // These unrefs balance the references taken in the constructor. done_ gates every path here,
    // so they run at most once per ScriptReply.
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  Park park_;
  std::atomic<bool> done_{false};
};

// A string member of a message; *ok turns false when it is missing, not a
// string, or holds a NUL (a name must never be cut short).
std::string string_property(JSCValue* object, const char* name, bool* ok) {
  // The lookup returns a new reference, or null, which is released at the end of the function.
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::string out;
  // Only string values are read, and they are read as bytes so that an embedded NUL is kept and
  // detected rather than silently cutting the text short.
  GBytes* bytes = v != nullptr && jsc_value_is_string(v) ? jsc_value_to_string_as_bytes(v) : nullptr;
  if (bytes != nullptr) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // Empty bytes may yield a null pointer. Assigning with the explicit size keeps every byte,
    // including NULs.
    out.assign(data != nullptr ? data : "", size);
    g_bytes_unref(bytes);
    // ok is only ever set to false, never back to true. Callers can pass the same flag through
    // several lookups and test it once at the end.
    if (out.find('\0') != std::string::npos) *ok = false;
  } else {
    *ok = false;
  }
  if (v != nullptr) g_object_unref(v);
  return out;
}

// --- signal trampolines -----------------------------------------------------

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  // data is the Window given when the handler was connected. Returning TRUE tells WebKit the
  // message is taken, and the ScriptReply answers it later.
  auto* w = static_cast<Window*>(data);
  w->shell->on_message(w, value, reply);
  return TRUE;
}

// A shortcut key pressed inside a frame of the page, reported by the
// frames' own script world; the top page alone gets to act on it.
gboolean on_frame_shortcut(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* w = static_cast<Window*>(data);
  // A non-string message is ignored but still answered with null below.
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  // Only texts that is_shortcut_key accepts are forwarded to the top page.
  if (text != nullptr && is_shortcut_key(text)) {
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "key", "s", text);
    // The key travels as a named argument of the function, not pasted into its source, so its text
    // is never parsed as script.
    webkit_web_view_call_async_javascript_function(
        w->view, "const b = window.__brenik_bridge; if (b) b.shortcut(key); return true;", -1,
        g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  g_free(text);
  // Every message gets a null reply, even an ignored one, so the frame's promise always settles.
  JSCValue* nothing = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, nothing);
  g_object_unref(nothing);
  return TRUE;
}

// A wiki link a person clicked inside a frame of the page (the note's
// preview), reported by the frames' own script world: the top page opens its
// note as it does for a click in its editor. A report that carries anything
// but a target and a flag goes no further.
gboolean on_frame_link(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<Window*>(data);
  // ok carries through three checks: the value is an object, target is a NUL-free string, and
  // newTab is a boolean. Any failure drops the report.
  bool ok = jsc_value_is_object(value);
  const std::string target = ok ? string_property(value, "target", &ok) : std::string();
  bool new_tab = false;
  if (ok) {
    JSCValue* flag = jsc_value_object_get_property(value, "newTab");
    ok = flag != nullptr && jsc_value_is_boolean(flag);
    new_tab = ok && jsc_value_to_boolean(flag);
    if (flag != nullptr) g_object_unref(flag);
  }
  if (ok && is_link_target(target)) {
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "target", "s", target.c_str());
    // The call takes no booleans.
    g_variant_dict_insert(&args, "newTab", "s", new_tab ? "1" : "0");
    // The script turns the "1"/"0" text back into a boolean with newTab === "1".
    webkit_web_view_call_async_javascript_function(
        w->view, "const b = window.__brenik_bridge; if (b) b.link(target, newTab === \"1\"); return true;", -1,
        g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  JSCValue* nothing = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, nothing);
  g_object_unref(nothing);
  return TRUE;
}

// A channel from the frames of the page: its handler and its script, run in
// every frame, live in the shortcut world, which no script of a frame can
// reach.
void install_frame_channel(WebKitUserContentManager* ucm, const char* handler, const std::string& script,
                           GCallback received, Window* w) {
  // The detail after "::" limits the connection to messages posted to this handler's name.
  g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + handler).c_str(), received, w);
  // Registering the handler in kShortcutWorld means only scripts of that world can post to it.
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, handler, kShortcutWorld);
  // The script is injected into every frame at document start, so it runs before the frame's own
  // scripts do.
  WebKitUserScript* user_script =
      webkit_user_script_new_for_world(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kShortcutWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, user_script);
  webkit_user_script_unref(user_script);
}

bool allowed_navigation(const char* uri) {
  if (uri == nullptr) return false;
  std::string_view u(uri);
  return u.starts_with(kAppOrigin) || u == "about:blank" || u == "about:srcdoc";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  // Returning TRUE means the decision was made here. FALSE leaves the request to WebKit's default
  // handling.
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      // The page never leaves the app's own assets; a frame may show an inline document.
      if (!allowed_navigation(webkit_uri_request_get_uri(request))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    // New-window requests are always ignored, so windows come only from create_window and
    // automation_view.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer) {
  // The page draws its own dialogs; alert, confirm and prompt show nothing.
  return TRUE;
}

// Every permission request a page makes is denied.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// data is the GtkShell that init passed when registering the scheme.
void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<GtkShell*>(data)->serve_app(request);
}

void on_local_file_scheme(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<GtkShell*>(data)->serve_local_file(request);
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<GtkShell*>(data)->automation_view();
}

// Names the automation session after the product and sends the driver's requests for new views to
// automation_view.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->info().name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), shell);
}

}  // namespace

// --- GtkShell ----------------------------------------------------------------

GtkShell::~GtkShell() {
  // The handler may wait for calls in flight, which may still ask this shell
  // for windows or scopes: drop it while everything else is alive.
  invoke_ = nullptr;
  // For each window, this stops the page watch, removes a pending close timer and cancels a
  // pending close operation before the widget goes. Otherwise those callbacks could fire on a
  // freed Window.
  for (auto& [label, w] : windows_) {
    unwatch_page(w.get());
    if (w->close_timer != 0) g_source_remove(w->close_timer);
    if (w->close_cancel != nullptr) {
      g_cancellable_cancel(w->close_cancel);
      g_object_unref(w->close_cancel);
    }
    if (w->window != nullptr) gtk_widget_destroy(w->window);
  }
  windows_.clear();
  if (icon_ != nullptr) g_object_unref(icon_);
  // The shared web context is released last, after every view that used it is gone.
  if (context_ != nullptr) g_object_unref(context_);
}

Expected<void> GtkShell::init() {
  // gtk_init_check fails when no display opens. The error names DISPLAY, or ends at "cannot open
  // display: " when the variable is unset.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return std::unexpected(std::string("cannot open display: ") + (display != nullptr ? display : ""));
  }
  g_set_prgname(config_.info.name.c_str());
  g_set_application_name(config_.info.name.c_str());

  // A missing or unreadable icon is not an error; the default icon simply stays unset.
  if (!config_.icon_resource.empty()) {
    icon_ = gdk_pixbuf_new_from_resource(config_.icon_resource.c_str(), nullptr);
    if (icon_ != nullptr) gtk_window_set_default_icon(icon_);
  }
  // When the assets root yields an index path, the index must exist, or creation fails early
  // instead of windows later showing "not found".
  if (auto path = asset_resource_path(config_.assets_root, "/")) {
    GError* error = nullptr;
    GBytes* index = g_resources_lookup_data(path->c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
    if (index == nullptr) {
      std::string message = error != nullptr ? error->message : "missing";
      g_clear_error(&error);
      return std::unexpected("the embedded front end has no index.html: " + message);
    }
    g_bytes_unref(index);
  }

  // One context is shared by all windows, so the schemes registered on it serve every view, with
  // this shell as their data.
  context_ = webkit_web_context_new();
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_set_spell_checking_enabled(context_, FALSE);
  webkit_web_context_register_uri_scheme(context_, kAppScheme, on_app_scheme, this, nullptr);
  webkit_web_context_register_uri_scheme(context_, kLocalFileScheme, on_local_file_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // Both schemes are registered as secure with WebKit's security manager, as https would be.
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kLocalFileScheme);
  // Automation is allowed only when configured. Each new session is then handed to
  // on_automation_started.
  if (config_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  return {};
}

// Runs from run()'s first idle callback. The main window may already exist if automation_view made
// it first, and is reused then. The setup hook runs only once a main window exists.
void GtkShell::start() {
  auto main = windows_.contains(config_.main_window.label)
                  ? Expected<Window*>(windows_.at(config_.main_window.label).get())
                  : create_window_main(config_.main_window);
  if (!main) {
    std::fprintf(stderr, "error while running application: %s\n", main.error().c_str());
    // 101 marks a start-up failure. run() returns it after gtk_main ends.
    exit_status_ = 101;
    gtk_main_quit();
    return;
  }
  if (setup_) {
    auto status = setup_(*this);
    if (!status) {
      std::fprintf(stderr, "Failed to setup app: %s\n", status.error().c_str());
      exit_status_ = 101;
      gtk_main_quit();
    }
  }
}

// running_ is true only while gtk_main runs. create_window polls it so that it stops waiting once
// the loop is gone.
int GtkShell::run() {
  running_ = true;
  // Once the loop runs (invoking directly here would run it before the loop
  // exists, and a failure could not end it).
  g_idle_add(
      [](gpointer data) -> gboolean {
        static_cast<GtkShell*>(data)->start();
        return G_SOURCE_REMOVE;
      },
      this);
  gtk_main();
  running_ = false;
  return exit_status_;
}

Expected<Window*> GtkShell::create_window_main(const WindowConfig& cfg) {
  // Labels key windows_, so an empty or duplicate label is refused before anything is built.
  if (cfg.label.empty()) return std::unexpected(std::string("a window needs a label"));
  if (windows_.contains(cfg.label)) {
    return std::unexpected("a window with the label `" + cfg.label + "` already exists");
  }
  std::string_view url = cfg.url;
  if (url.find("://") != std::string_view::npos) {
    if (!url.starts_with(kAppOrigin)) {
      return std::unexpected("a window shows only the app's own pages: " + cfg.url);
    }
    url.remove_prefix(std::string_view(kAppOrigin).size());
  }
  while (url.starts_with('/')) url.remove_prefix(1);
  std::string address = std::string(kAppOrigin) + std::string(url);

  auto owned = std::make_unique<Window>();
  Window* w = owned.get();
  w->shell = this;
  w->id = next_id_++;
  w->label = cfg.label;
  w->address = address;
  // A fresh secret per window is baked into the bridge script. on_message accepts a call only when
  // the page sends it back.
  w->secret = new_secret();
  // A width or height of zero or less falls back to 800 by 600.
  w->content_width = cfg.width > 0 ? cfg.width : 800;
  w->content_height = cfg.height > 0 ? cfg.height : 600;

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(on_script_message), w);
  // nullptr registers the handler in the page's default script world, where the bridge script
  // runs.
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kMessageHandler, nullptr);
  // The bridge script, and with it the secret, is injected only into top frames of pages under the
  // app origin.
  const char* allow[] = {"brenik://localhost/*", nullptr};
  WebKitUserScript* script = webkit_user_script_new(
      bridge_script(w->secret).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  // Key events inside the note's preview frame never reach the page's own
  // handler. A script of a world of its own, which no script of the frame
  // can reach, passes on the shortcut keys a person pressed there.
  install_frame_channel(ucm, kShortcutHandler, frame_shortcut_script(), G_CALLBACK(on_frame_shortcut), w);
  // Nor do clicks on its wiki links: the same world passes those on.
  install_frame_channel(ucm, kLinkHandler, frame_link_script(), G_CALLBACK(on_frame_link), w);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Console messages go to stdout only when automation is on.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, config_.automation);

  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                         "user-content-manager", ucm, "settings", settings,
                                         "is-controlled-by-automation", config_.automation, nullptr));
  // The view keeps its own references to the settings and the content manager, so the local ones
  // are dropped. w->content stays a borrowed pointer.
  g_object_unref(settings);
  w->content = ucm;
  g_object_unref(ucm);
  g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), w);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w);
  g_signal_connect(w->view, "notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed), w);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
  g_signal_connect(w->view, "script-dialog", G_CALLBACK(on_script_dialog), w);
  g_signal_connect(w->view, "permission-request", G_CALLBACK(on_permission_request), w);

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w->window), cfg.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w->window), w->content_width, w->content_height);
  w->accels = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(w->window), w->accels);
  // The window holds the accel group, so w->accels is borrowed from here on.
  g_object_unref(w->accels);
  w->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(w->window), w->box);
  gtk_box_pack_end(GTK_BOX(w->box), GTK_WIDGET(w->view), TRUE, TRUE, 0);
  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete_event), w);

  // The window is registered before the menu is installed and the page loads, so handlers that
  // look it up by label find it.
  windows_.emplace(cfg.label, std::move(owned));
  // A menu set earlier is applied to every window made afterwards too.
  if (!menu_.empty()) install_menubar(w);
  gtk_widget_show_all(w->window);
  webkit_web_view_load_uri(w->view, address.c_str());
  watch_page(w);
  // Keys go to the page first.
  gtk_widget_grab_focus(GTK_WIDGET(w->view));
  gtk_window_present(GTK_WINDOW(w->window));
  return w;
}

Expected<void> GtkShell::create_window(WindowConfig window) {
  // On the main thread, waiting on the loop would deadlock, since this thread is the loop. The
  // window is made directly instead.
  if (g_main_context_is_owner(g_main_context_default())) {
    auto made = create_window_main(window);
    if (!made) return std::unexpected(made.error());
    return {};
  }
  // The promise is shared so the queued task can still set it after a caller that gave up has
  // returned.
  auto promise = std::make_shared<std::promise<Expected<void>>>();
  auto future = promise->get_future();
  run_on_main([this, promise, window = std::move(window)] {
    auto made = create_window_main(window);
    if (made) promise->set_value({});
    else promise->set_value(std::unexpected(made.error()));
  });
  // Once the loop has ended nothing will run the request: give up then
  // rather than hold up the shutdown.
  while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    // Checks every 100 ms. Once running_ is false the caller gets an error, even though the queued
    // task may never run.
    if (!running_) return std::unexpected(std::string("the application is shutting down"));
  }
  return future.get();
}

// --- bridge -------------------------------------------------------------------

void GtkShell::on_message(Window* w, JSCValue* value, WebKitScriptMessageReply* reply) {
  // The Park function captures the asking view, so a parked reply is stored against the page that
  // made the call.
  auto answer = std::make_shared<ScriptReply>(
      reply, jsc_value_get_context(value),
      [this, view = w->view](std::string json) { return park_reply(view, std::move(json)); });
  bool ok = jsc_value_is_object(value);
  std::string secret, command, args;
  if (ok) {
    secret = string_property(value, "secret", &ok);
    command = string_property(value, "cmd", &ok);
    args = string_property(value, "args", &ok);
  }
  // Only the window's own top-level page knows the secret.
  if (!ok || !secrets_equal(secret, w->secret)) {
    // Every failure, whether a malformed message or a wrong secret, gets the same text, so the
    // page cannot tell which one it was.
    answer->reject("IPC call refused");
    return;
  }
  // Non-plugin commands go to the invoke handler. Of the permitted plugin commands only the dialog
  // picker is served; forbidden ones are refused.
  switch (check_plugin_command(command, config_.capabilities)) {
    case PluginVerdict::NotPlugin:
      // When the handler returns true it answers through its copy of answer. On false the shell
      // answers the page itself.
      if (invoke_ && invoke_(Call{w->label, command, std::move(args)}, answer)) return;
      answer->reject("Command " + command + " not found");
      return;
    case PluginVerdict::Permitted:
      if (command == "plugin:dialog|open") {
        // The picker answer file is passed only when automation is on.
        open_picker(GTK_WINDOW(w->window), args,
                    config_.automation ? config_.picker_answer_file : std::nullopt, answer);
        return;
      }
      // A permitted plugin command other than the folder/file picker is answered as not found.
      answer->reject("Command " + command + " not found");
      return;
    case PluginVerdict::NotPermitted:
      answer->reject("Command " + command + " not allowed");
      return;
  }
}

// --- schemes ------------------------------------------------------------------

namespace {

void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// own_page adds the Content-Security-Policy header. serve_asset sets it only for HTML from the
// embedded assets.
void finish_with_stream(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length,
                        std::string_view mime, bool own_page = false) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  std::string type(mime);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  if (own_page) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", std::string(content_security_policy()).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

// Paths under kParkedReplyPath fetch parked replies; every other path of the app scheme is an
// embedded asset.
void GtkShell::serve_app(WebKitURISchemeRequest* request) {
  if (std::string_view(webkit_uri_scheme_request_get_path(request)).starts_with(kParkedReplyPath)) {
    serve_parked(request);
  } else {
    serve_asset(request);
  }
}

namespace {

// A reply the page never fetches (its page reloaded, its window closed)
// goes after this long.
constexpr guint kParkedReplySeconds = 60;

}  // namespace

// Stores the JSON under a new token and schedules its drop after kParkedReplySeconds. The destroy
// notify frees the Expiry record once the timer source is gone.
std::string GtkShell::park_reply(const WebKitWebView* view, std::string json) {
  std::string token = parked_.park(view, std::move(json));
  struct Expiry {
    GtkShell* shell;
    std::string token;
  };
  g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, kParkedReplySeconds,
      [](gpointer data) -> gboolean {
        auto* e = static_cast<Expiry*>(data);
        e->shell->parked_.drop(e->token);
        return G_SOURCE_REMOVE;
      },
      new Expiry{this, token}, [](gpointer data) { delete static_cast<Expiry*>(data); });
  return token;
}

void GtkShell::serve_parked(WebKitURISchemeRequest* request) {
  // The requesting view is passed along with the path. A missing token is answered with "not
  // found".
  std::optional<std::string> body =
      parked_.take(webkit_uri_scheme_request_get_web_view(request), webkit_uri_scheme_request_get_path(request));
  if (!body) {
    finish_with_error(request, G_IO_ERROR_NOT_FOUND, "not found");
    return;
  }
  // The body moves to the heap, and GBytes deletes it when its last reference goes. The data
  // therefore outlives this function while WebKit reads the stream.
  auto* held = new std::string(std::move(*body));
  GBytes* bytes = g_bytes_new_with_free_func(held->data(), held->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, held);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  finish_with_stream(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), "application/json");
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkShell::serve_asset(WebKitURISchemeRequest* request) {
  // The query is not part of the path: "index.html?note=…" is index.html.
  auto path = asset_resource_path(config_.assets_root, webkit_uri_scheme_request_get_path(request));
  if (!path) {
    finish_with_error(request, G_IO_ERROR_NOT_FOUND, "not found");
    return;
  }
  // Errors are not inspected; any failed lookup is answered as not found.
  GBytes* bytes = g_resources_lookup_data(path->c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) {
    finish_with_error(request, G_IO_ERROR_NOT_FOUND, "not found");
    return;
  }
  gsize size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  const std::string_view mime = mime_type_for(*path);
  finish_with_stream(request, stream, static_cast<gint64>(size), mime, mime == "text/html");
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkShell::serve_local_file(WebKitURISchemeRequest* request) {
  // The requested path is checked against the folder given to set_local_file_scope. A refusal is
  // reported as permission denied, with the scope's own text.
  auto opened = scope_.open(webkit_uri_scheme_request_get_path(request));
  if (!opened) {
    finish_with_error(request, G_IO_ERROR_PERMISSION_DENIED, opened.error());
    return;
  }
  // release() hands the descriptor to the stream, which closes it (TRUE); the holder must not
  // close it as well.
  GInputStream* stream = g_unix_input_stream_new(opened->fd.release(), TRUE);
  // The MIME type is taken from the resolved real path, not from the requested name.
  finish_with_stream(request, stream, static_cast<gint64>(opened->size),
                     mime_type_for(opened->real_path.native()));
  g_object_unref(stream);
}

void GtkShell::emit(std::string event, std::string payload_json) {
  // Runs on the main thread. Windows that are closing are skipped. The event name and the payload
  // text are passed as arguments, not spliced into the script.
  run_on_main([this, event = std::move(event), payload = std::move(payload_json)] {
    for (auto& [label, w] : windows_) {
      if (w->closing) continue;
      GVariantDict args;
      g_variant_dict_init(&args, nullptr);
      g_variant_dict_insert(&args, "name", "s", event.c_str());
      g_variant_dict_insert(&args, "payload", "s", payload.c_str());
      webkit_web_view_call_async_javascript_function(
          w->view, "const b = window.__brenik_bridge; if (b) b.event(name, payload); return true;", -1,
          g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  });
}

// --- automation ---------------------------------------------------------------

WebKitWebView* GtkShell::automation_view() {
  // The driver may ask before the loop's first idle has made the main
  // window: the session gets the main window then too, made here.
  auto it = windows_.find(config_.main_window.label);
  // The first request, made before the main window exists, creates the main window and claims it
  // for the driver.
  if (it == windows_.end() && !automation_claimed_) {
    automation_claimed_ = true;
    auto made = create_window_main(config_.main_window);
    return made ? (*made)->view : nullptr;
  }
  // If the main window exists and is unclaimed, the first session gets it.
  if (!automation_claimed_) {
    automation_claimed_ = true;
    return it->second->view;
  }
  // Later sessions get new windows labelled from next_id_. With next_id_ at 3 the label is
  // "automation-3", and create_window_main then gives that window id 3 and raises next_id_ to 4,
  // so the next label differs.
  WindowConfig extra = config_.main_window;
  extra.label = "automation-" + std::to_string(next_id_);
  auto made = create_window_main(extra);
  return made ? (*made)->view : nullptr;
}

Expected<std::unique_ptr<Application>> Application::create(Config config) {
  auto shell = std::make_unique<GtkShell>(std::move(config));
  // An Application is returned only after init has succeeded; its error text is passed on
  // unchanged.
  if (auto status = shell->init(); !status) return std::unexpected(status.error());
  return std::unique_ptr<Application>(std::move(shell));
}

}  // namespace brenik::shell
