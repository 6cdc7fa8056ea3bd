// Revealing a file: the file manager on a private session bus is asked first,
// xdg-open (a stand-in on PATH) opens the folder when none answers.
#include "reveal.h"

#include <gio/gio.h>

#include <thread>

#include "test_support.h"

namespace brenik::app::testing {
namespace {

// Introspection XML for the one method the fake serves: ShowItems takes a list of URIs and a
// startup id.
constexpr const char* kManagerXml =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "</interface></node>";

// A file manager on the bus that records what it is asked to show.
class FakeFileManager {
 public:
  // Starts the bus thread and blocks until the name is owned, so a test's reveal call cannot reach
  // the bus before the fake does.
  FakeFileManager() {
    thread_ = std::thread([this] { run(); });
    EXPECT_TRUE(eventually([this] { return owned_.load(); })) << "the fake file manager never got its name";
  }
  // Quitting the loop lets run() release the name and connection on its own thread before join
  // returns.
  ~FakeFileManager() {
    g_main_loop_quit(loop_);
    thread_.join();
  }

  std::vector<std::string> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  // A fresh main context made thread-default here means the connection's and the name's callbacks
  // dispatch on this loop, not on the test thread.
  void run() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    // A connection of its own, so the shared session-bus connection stays the code's.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kManagerXml, nullptr);
    // Static so its address outlives each call; the instance travels as user data instead.
    static const GDBusInterfaceVTable vtable = {
        .method_call = [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                          GDBusMethodInvocation* invocation, gpointer self) {
          static_cast<FakeFileManager*>(self)->record(params);
          // A null value replies with no return values, matching ShowItems' signature.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        .get_property = nullptr,
        .set_property = nullptr,
        .padding = {},
    };
    const guint object = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1",
                                                           info->interfaces[0], &vtable, this, nullptr, nullptr);
    // owned_ turns true only in the name-acquired callback, which is what the constructor waits
    // for.
    const guint name = g_bus_own_name_on_connection(
        bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer self) { static_cast<FakeFileManager*>(self)->owned_ = true; },
        nullptr, this, nullptr);
    g_main_loop_run(loop_);
    g_bus_unown_name(name);
    g_dbus_connection_unregister_object(bus, object);
    g_dbus_node_info_unref(info);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    // Drains callbacks still queued after the close before the connection and context are freed.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_object_unref(bus);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  void record(GVariant* params) {
    GVariantIter* uris = nullptr;
    const char* startup = nullptr;
    // "as" fills a heap iterator that must be freed; "&s" borrows the startup id from params
    // without copying.
    g_variant_get(params, "(as&s)", &uris, &startup);
    std::lock_guard lock(mutex_);
    const char* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) shown_.push_back(uri);
    // The startup id goes after the URIs with a prefix, so an empty one still shows as "startup:".
    shown_.push_back(std::string("startup:") + startup);
    g_variant_iter_free(uris);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::atomic<bool> owned_ = false;
  std::mutex mutex_;
  std::vector<std::string> shown_;
};

// A private session bus and a PATH holding only a recording xdg-open.
class RevealTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // g_test_dbus_up starts a private bus and points DBUS_SESSION_BUS_ADDRESS at it, which is
    // where the fake connects.
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    if (const char* p = std::getenv("PATH")) old_path_ = p;
    // The script writes each argument on its own line to the log, so the log shows how many
    // arguments arrived.
    write_file(bin_.path() / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + log().string() + "'\n");
    // owner_all makes the script executable.
    stdfs::permissions(bin_.path() / "xdg-open", stdfs::perms::owner_all);
    ::setenv("PATH", bin_.str().c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  stdfs::path log() const { return bin_.path() / "opened"; }

  TempDir bin_, files_;
  GTestDBus* bus_ = nullptr;
  std::string old_path_;
};

TEST_F(RevealTest, AsksTheFileManagerToShowTheItem) {
  FakeFileManager manager;
  const stdfs::path note = files_.path() / "My plan & 100%.html";
  ASSERT_TRUE(reveal_in_file_manager(note).has_value());
  // Spaces become %20 and % becomes %25, while & stays as it is.
  const std::string uri = "file://" + files_.str() + "/My%20plan%20&%20100%25.html";
  EXPECT_EQ(manager.shown(), (std::vector<std::string>{uri, "startup:"}));
  EXPECT_FALSE(stdfs::exists(log())) << "xdg-open ran although the file manager answered";
}

TEST_F(RevealTest, OpensTheFolderWhenNoFileManagerAnswers) {
  const stdfs::path folder = files_.path() / "a folder; $(touch x)";
  ASSERT_TRUE(reveal_in_file_manager(folder / "n.html").has_value());
  // The log can appear after reveal returns, so the test waits for it to exist and hold text.
  ASSERT_TRUE(eventually([&] { return stdfs::exists(log()) && !read_file(log()).empty(); }));
  EXPECT_EQ(read_file(log()), folder.string() + "\n");  // one argument, never run through a shell
  EXPECT_FALSE(stdfs::exists(stdfs::current_path() / "x"));
}

TEST_F(RevealTest, FailsWhenNothingCanShowIt) {
  // With the script gone and no fake manager on the bus, neither route can show the item.
  stdfs::remove(bin_.path() / "xdg-open");
  auto revealed = reveal_in_file_manager(files_.path() / "n.html");
  ASSERT_FALSE(revealed.has_value());
  EXPECT_EQ(revealed.error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace brenik::app::testing
