// The GTK implementation of Application: windows, schemes, bridge routing,
// menu, closing and automation. Everything here runs on the main thread but
// Reply answers, create_window and set_local_file_scope, which hop to it.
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
#include "permissions.h"
#include "schemes.h"

namespace brenik::shell {
namespace {

constexpr guint kCloseWaitMs = 3000;
constexpr const char* kAppOrigin = "brenik://localhost/";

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

// Keeps a large reply's JSON for the page to fetch; runs on the main thread
// and returns the token that fetches it.
using Park = std::function<std::string(std::string json)>;

// Answers one script message; the answer is delivered on the main thread.
class ScriptReply final : public Reply {
 public:
  ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context, Park park)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))),
        park_(std::move(park)) {}
  ~ScriptReply() override { send(encode_reject("the call was dropped unanswered")); }

  void resolve(std::string json) override {
    if (json.size() < kParkedReplyMin || !park_) {
      send(encode_resolve(json));
      return;
    }
    if (done_.exchange(true)) return;
    run_on_main([reply = reply_, context = context_, park = park_, json = std::move(json)]() mutable {
      answer(reply, context, encode_parked(park(std::move(json))));
    });
  }
  void reject(std::string text) override { send(encode_reject(text)); }
  void reject_kind(std::string kind, std::string text) override { send(encode_reject_kind(kind, text)); }

 private:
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
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::string out;
  GBytes* bytes = v != nullptr && jsc_value_is_string(v) ? jsc_value_to_string_as_bytes(v) : nullptr;
  if (bytes != nullptr) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    out.assign(data != nullptr ? data : "", size);
    g_bytes_unref(bytes);
    if (out.find('\0') != std::string::npos) *ok = false;
  } else {
    *ok = false;
  }
  if (v != nullptr) g_object_unref(v);
  return out;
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

 private:
  Expected<Window*> create_window_main(const WindowConfig& cfg);
  void install_menubar(Window* w);
  void start();
  Window* find(const WindowToken& token);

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

// --- signal trampolines -----------------------------------------------------

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->shell->on_message(w, value, reply);
  return TRUE;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->shell->begin_close(w);
  return TRUE;  // the window goes once its page has saved
}

// A shortcut key pressed inside a frame of the page, reported by the
// frames' own script world; the top page alone gets to act on it.
gboolean on_frame_shortcut(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* w = static_cast<Window*>(data);
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  if (text != nullptr && is_shortcut_key(text)) {
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "key", "s", text);
    webkit_web_view_call_async_javascript_function(
        w->view, "const b = window.__brenik_bridge; if (b) b.shortcut(key); return true;", -1,
        g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  g_free(text);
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
  g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + handler).c_str(), received, w);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, handler, kShortcutWorld);
  WebKitUserScript* user_script =
      webkit_user_script_new_for_world(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kShortcutWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, user_script);
  webkit_user_script_unref(user_script);
}

// The page's web process ended (it crashed, ran out of memory or was
// killed): the view would stay frozen on its last frame. It loads the page
// again, which learns why from its address and restores its unsaved text.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (w->closing) return;
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory"
                    : reason == WEBKIT_WEB_PROCESS_CRASHED           ? "crashed"
                                                                     : "ended";
  std::fprintf(stderr, "The page of window %s stopped (%s); reloading it\n", w->label.c_str(), why);
  const gchar* uri = webkit_web_view_get_uri(view);
  const std::string address = reload_address(uri != nullptr ? uri : w->address, why);
  webkit_web_view_load_uri(view, address.c_str());
}

void on_view_close(WebKitWebView*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->shell->begin_close(w);
}

bool allowed_navigation(const char* uri) {
  if (uri == nullptr) return false;
  std::string_view u(uri);
  return u.starts_with(kAppOrigin) || u == "about:blank" || u == "about:srcdoc";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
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

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<GtkShell*>(data)->serve_app(request);
}

void on_local_file_scheme(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<GtkShell*>(data)->serve_local_file(request);
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<GtkShell*>(data)->automation_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->info().name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), shell);
}

// --- GtkShell ----------------------------------------------------------------

GtkShell::~GtkShell() {
  // The handler may wait for calls in flight, which may still ask this shell
  // for windows or scopes: drop it while everything else is alive.
  invoke_ = nullptr;
  for (auto& [label, w] : windows_) {
    if (w->close_timer != 0) g_source_remove(w->close_timer);
    if (w->close_cancel != nullptr) {
      g_cancellable_cancel(w->close_cancel);
      g_object_unref(w->close_cancel);
    }
    if (w->window != nullptr) gtk_widget_destroy(w->window);
  }
  windows_.clear();
  if (icon_ != nullptr) g_object_unref(icon_);
  if (context_ != nullptr) g_object_unref(context_);
}

Expected<void> GtkShell::init() {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return std::unexpected(std::string("cannot open display: ") + (display != nullptr ? display : ""));
  }
  g_set_prgname(config_.info.name.c_str());
  g_set_application_name(config_.info.name.c_str());

  if (!config_.icon_resource.empty()) {
    icon_ = gdk_pixbuf_new_from_resource(config_.icon_resource.c_str(), nullptr);
    if (icon_ != nullptr) gtk_window_set_default_icon(icon_);
  }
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

  context_ = webkit_web_context_new();
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_set_spell_checking_enabled(context_, FALSE);
  webkit_web_context_register_uri_scheme(context_, kAppScheme, on_app_scheme, this, nullptr);
  webkit_web_context_register_uri_scheme(context_, kLocalFileScheme, on_local_file_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kLocalFileScheme);
  if (config_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  return {};
}

void GtkShell::start() {
  auto main = windows_.contains(config_.main_window.label)
                  ? Expected<Window*>(windows_.at(config_.main_window.label).get())
                  : create_window_main(config_.main_window);
  if (!main) {
    std::fprintf(stderr, "error while running application: %s\n", main.error().c_str());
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
  w->secret = new_secret();
  w->content_width = cfg.width > 0 ? cfg.width : 800;
  w->content_height = cfg.height > 0 ? cfg.height : 600;

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(on_script_message), w);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kMessageHandler, nullptr);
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
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, config_.automation);

  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                         "user-content-manager", ucm, "settings", settings,
                                         "is-controlled-by-automation", config_.automation, nullptr));
  g_object_unref(settings);
  w->content = ucm;
  g_object_unref(ucm);
  g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), w);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
  g_signal_connect(w->view, "script-dialog", G_CALLBACK(on_script_dialog), w);
  g_signal_connect(w->view, "permission-request", G_CALLBACK(on_permission_request), w);

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w->window), cfg.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w->window), w->content_width, w->content_height);
  w->accels = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(w->window), w->accels);
  g_object_unref(w->accels);
  w->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(w->window), w->box);
  gtk_box_pack_end(GTK_BOX(w->box), GTK_WIDGET(w->view), TRUE, TRUE, 0);
  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete_event), w);

  windows_.emplace(cfg.label, std::move(owned));
  if (!menu_.empty()) install_menubar(w);
  gtk_widget_show_all(w->window);
  webkit_web_view_load_uri(w->view, address.c_str());
  // Keys go to the page first.
  gtk_widget_grab_focus(GTK_WIDGET(w->view));
  gtk_window_present(GTK_WINDOW(w->window));
  return w;
}

Expected<void> GtkShell::create_window(WindowConfig window) {
  if (g_main_context_is_owner(g_main_context_default())) {
    auto made = create_window_main(window);
    if (!made) return std::unexpected(made.error());
    return {};
  }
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
    if (!running_) return std::unexpected(std::string("the application is shutting down"));
  }
  return future.get();
}

// --- menu ---------------------------------------------------------------------

struct MenuAction {
  Window* window;
  MenuItem item;
};

void on_menu_activate(GtkMenuItem*, gpointer data) {
  auto* action = static_cast<MenuAction*>(data);
  Window* w = action->window;
  switch (action->item) {
    case MenuItem::About:
      gtk_show_about_dialog(GTK_WINDOW(w->window), "program-name", w->shell->info().name.c_str(),
                            "version", w->shell->info().version.c_str(), nullptr);
      break;
    case MenuItem::Quit: w->shell->quit_all(); break;
    case MenuItem::Undo: webkit_web_view_execute_editing_command(w->view, WEBKIT_EDITING_COMMAND_UNDO); break;
    case MenuItem::Redo: webkit_web_view_execute_editing_command(w->view, WEBKIT_EDITING_COMMAND_REDO); break;
    case MenuItem::Cut: webkit_web_view_execute_editing_command(w->view, WEBKIT_EDITING_COMMAND_CUT); break;
    case MenuItem::Copy: webkit_web_view_execute_editing_command(w->view, WEBKIT_EDITING_COMMAND_COPY); break;
    case MenuItem::Paste: webkit_web_view_execute_editing_command(w->view, WEBKIT_EDITING_COMMAND_PASTE); break;
    case MenuItem::SelectAll:
      webkit_web_view_execute_editing_command(w->view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case MenuItem::Minimize: gtk_window_iconify(GTK_WINDOW(w->window)); break;
    case MenuItem::Separator: break;
  }
}

struct ItemLook {
  const char* label;
  guint key;            // shown as a hint; bound only when bind is set
  GdkModifierType mods;
  bool bind;
};

ItemLook look_of(MenuItem item, const AppInfo& info) {
  (void)info;
  constexpr auto ctrl = GDK_CONTROL_MASK;
  constexpr auto ctrl_shift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  switch (item) {
    case MenuItem::About: return {"About", 0, GdkModifierType{}, false};
    case MenuItem::Quit: return {"Quit", GDK_KEY_q, ctrl, true};
    // Editing keys reach the page first (its editor keeps its own undo), so
    // these only show their keys and act when clicked.
    case MenuItem::Undo: return {"Undo", GDK_KEY_z, ctrl, false};
    case MenuItem::Redo: return {"Redo", GDK_KEY_z, ctrl_shift, false};
    case MenuItem::Cut: return {"Cut", GDK_KEY_x, ctrl, false};
    case MenuItem::Copy: return {"Copy", GDK_KEY_c, ctrl, false};
    case MenuItem::Paste: return {"Paste", GDK_KEY_v, ctrl, false};
    case MenuItem::SelectAll: return {"Select All", GDK_KEY_a, ctrl, false};
    case MenuItem::Minimize: return {"Minimize", 0, GdkModifierType{}, false};
    case MenuItem::Separator: break;
  }
  return {"", 0, GdkModifierType{}, false};
}

void GtkShell::install_menubar(Window* w) {
  if (w->menubar != nullptr) {
    gtk_widget_destroy(w->menubar);
    w->menubar = nullptr;
  }
  GtkWidget* bar = gtk_menu_bar_new();
  for (const Submenu& sub : menu_) {
    GtkWidget* top = gtk_menu_item_new_with_label(sub.title.c_str());
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), w->accels);
    for (MenuItem item : sub.items) {
      if (item == MenuItem::Separator) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        continue;
      }
      std::string label = look_of(item, config_.info).label;
      if (item == MenuItem::About) label += " " + config_.info.name;
      if (item == MenuItem::Quit) label += " " + config_.info.name;
      ItemLook look = look_of(item, config_.info);
      GtkWidget* entry = gtk_menu_item_new_with_label(label.c_str());
      if (look.key != 0) {
        if (look.bind) {
          gtk_widget_add_accelerator(entry, "activate", w->accels, look.key, look.mods, GTK_ACCEL_VISIBLE);
        } else {
          gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(entry))), look.key, look.mods);
        }
      }
      g_signal_connect_data(entry, "activate", G_CALLBACK(on_menu_activate), new MenuAction{w, item},
                            [](gpointer data, GClosure*) { delete static_cast<MenuAction*>(data); },
                            GConnectFlags{});
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  gtk_box_pack_start(GTK_BOX(w->box), bar, FALSE, FALSE, 0);
  gtk_widget_show_all(bar);
  w->menubar = bar;

  // The configured size is the page's; the bar comes on top of it.
  int minimum = 0;
  int natural = 0;
  gtk_widget_get_preferred_height(bar, &minimum, &natural);
  gtk_window_resize(GTK_WINDOW(w->window), w->content_width, w->content_height + natural);
  gtk_window_set_default_size(GTK_WINDOW(w->window), w->content_width, w->content_height + natural);
}

Expected<void> GtkShell::set_menu(std::vector<Submenu> menu) {
  for (const Submenu& sub : menu) {
    if (sub.title.empty()) return std::unexpected(std::string("a submenu needs a title"));
  }
  menu_ = std::move(menu);
  for (auto& [label, w] : windows_) install_menubar(w.get());
  return {};
}

// --- bridge -------------------------------------------------------------------

void GtkShell::on_message(Window* w, JSCValue* value, WebKitScriptMessageReply* reply) {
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
    answer->reject("IPC call refused");
    return;
  }
  switch (check_plugin_command(command, config_.capabilities)) {
    case PluginVerdict::NotPlugin:
      if (invoke_ && invoke_(Call{w->label, command, std::move(args)}, answer)) return;
      answer->reject("Command " + command + " not found");
      return;
    case PluginVerdict::Permitted:
      if (command == "plugin:dialog|open") {
        open_picker(GTK_WINDOW(w->window), args,
                    config_.automation ? config_.picker_answer_file : std::nullopt, answer);
        return;
      }
      answer->reject("Command " + command + " not found");
      return;
    case PluginVerdict::NotPermitted:
      answer->reject("Command " + command + " not allowed");
      return;
  }
}

// --- schemes ------------------------------------------------------------------

void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void finish_with_stream(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length,
                        std::string_view mime) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  std::string type(mime);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void GtkShell::serve_app(WebKitURISchemeRequest* request) {
  if (std::string_view(webkit_uri_scheme_request_get_path(request)).starts_with(kParkedReplyPath)) {
    serve_parked(request);
  } else {
    serve_asset(request);
  }
}

// A reply the page never fetches (its page reloaded, its window closed)
// goes after this long.
constexpr guint kParkedReplySeconds = 60;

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
  std::optional<std::string> body =
      parked_.take(webkit_uri_scheme_request_get_web_view(request), webkit_uri_scheme_request_get_path(request));
  if (!body) {
    finish_with_error(request, G_IO_ERROR_NOT_FOUND, "not found");
    return;
  }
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
  GBytes* bytes = g_resources_lookup_data(path->c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) {
    finish_with_error(request, G_IO_ERROR_NOT_FOUND, "not found");
    return;
  }
  gsize size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  finish_with_stream(request, stream, static_cast<gint64>(size), mime_type_for(*path));
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkShell::serve_local_file(WebKitURISchemeRequest* request) {
  auto opened = scope_.open(webkit_uri_scheme_request_get_path(request));
  if (!opened) {
    finish_with_error(request, G_IO_ERROR_PERMISSION_DENIED, opened.error());
    return;
  }
  GInputStream* stream = g_unix_input_stream_new(opened->fd.release(), TRUE);
  finish_with_stream(request, stream, static_cast<gint64>(opened->size),
                     mime_type_for(opened->real_path.native()));
  g_object_unref(stream);
}

// --- closing ------------------------------------------------------------------

Window* GtkShell::find(const WindowToken& token) {
  auto it = windows_.find(token.label);
  if (it == windows_.end() || it->second->id != token.id) return nullptr;
  return it->second.get();
}

void GtkShell::begin_close(Window* w) {
  if (w->closing) return;
  w->closing = true;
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

void GtkShell::emit(std::string event, std::string payload_json) {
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

void GtkShell::quit_all() {
  if (quitting_) return;
  quitting_ = true;
  std::vector<Window*> all;
  for (auto& [label, w] : windows_) all.push_back(w.get());
  for (Window* w : all) begin_close(w);
}

// --- automation ---------------------------------------------------------------

WebKitWebView* GtkShell::automation_view() {
  // The driver may ask before the loop's first idle has made the main
  // window: the session gets the main window then too, made here.
  auto it = windows_.find(config_.main_window.label);
  if (it == windows_.end() && !automation_claimed_) {
    automation_claimed_ = true;
    auto made = create_window_main(config_.main_window);
    return made ? (*made)->view : nullptr;
  }
  if (!automation_claimed_) {
    automation_claimed_ = true;
    return it->second->view;
  }
  WindowConfig extra = config_.main_window;
  extra.label = "automation-" + std::to_string(next_id_);
  auto made = create_window_main(extra);
  return made ? (*made)->view : nullptr;
}

}  // namespace

Expected<std::unique_ptr<Application>> Application::create(Config config) {
  auto shell = std::make_unique<GtkShell>(std::move(config));
  if (auto status = shell->init(); !status) return std::unexpected(status.error());
  return std::unique_ptr<Application>(std::move(shell));
}

}  // namespace brenik::shell
