// The window's lasting notices through its commands: settings.json that
// cannot be used, and a vault past the limit on watches.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace brenik::app {
namespace {

using nlohmann::json;
using testing::eventually;
using testing::Harness;
using testing::note_html;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

json notices(Harness& h) {
  auto r = h.call("get_notices");
  EXPECT_TRUE(r.ok) << r.text;
  return r.ok ? r.json() : json();
}

// Whatever is wrong with the document, the window opens vaults with the
// defaults, refuses every change to the document and says which file and
// why, until the file reads again.
TEST(SettingsNotice, ADocumentThatCannotBeUsedIsSaidAndLeftAlone) {
  struct Case {
    const char* name;
    std::string text;
    std::string reason;
  };
  TempDir vault;
  const std::string key = json(vault.str()).dump();
  const Case cases[] = {
      {"trailing comma", "{\n  \"last_vault_path\": " + key + ",\n  \"favorites\": {" + key + ": [\"a.html\"]},\n}",
       "parse error at line 4"},
      {"repeated member", "{\"favorites\": {" + key + ": [\"a.html\"]}, \"favorites\": {}}",
       "the member \"favorites\" appears twice"},
      {"wrong type", "{\"favorites\": [\"a.html\"]}", "\"favorites\" is not an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    write_file(h.settings_path, c.text);
    EXPECT_TRUE(h.call("get_last_vault").json().is_null());
    h.open(vault.path());
    EXPECT_EQ(h.call("list_favorites").json(), json::array());
    auto toggled = h.call("toggle_favorite", {{"path", "b.html"}});
    EXPECT_FALSE(toggled.ok);
    EXPECT_EQ(toggled.kind, "parse_error");
    EXPECT_EQ(read_file(h.settings_path), c.text);

    const json shown = notices(h);
    ASSERT_EQ(shown.size(), 1u) << shown.dump();
    EXPECT_EQ(shown[0]["id"], "settings");
    const std::string text = shown[0]["text"];
    EXPECT_NE(text.find(h.settings_path.string()), std::string::npos) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;

    // Mended by hand: read again at the next attempt, and what the person
    // wrote besides stays, in order.
    write_file(h.settings_path, "{\"theme\": \"dark\", \"favorites\": {" + key + ": [\"a.html\"]}, \"zoom\": 1.10}");
    EXPECT_EQ(notices(h), json::array());
    EXPECT_EQ(h.call("toggle_favorite", {{"path", "b.html"}}).json(), json({"a.html", "b.html"}));
    h.open(vault.path());
    EXPECT_EQ(read_file(h.settings_path),
              "{\n  \"last_vault_path\": " + key + ",\n  \"favorites\": {\n    " + key +
                  ": [\n      \"a.html\",\n      \"b.html\"\n    ]\n  },\n  \"theme\": \"dark\",\n  \"zoom\": 1.10\n}");
  }
}

// Past the limit (the backend's seam), the open vault's notice names the
// setting, and a note written into an unwatched folder still reaches the
// index, at once when a window asks.
TEST(WatchNotice, AVaultPastTheWatchLimitIsSaidAndStillFollowed) {
  TempDir vault;
  write_file(vault.path() / "box/inner.html", note_html("Inner", "<p>first</p>"));
  Harness h(1);  // the vault's top folder alone is watched
  h.open(vault.path());
  const json shown = notices(h);
  ASSERT_EQ(shown.size(), 1u) << shown.dump();
  EXPECT_EQ(shown[0]["id"], "watch");
  const std::string text = shown[0]["text"];
  EXPECT_NE(text.find("fs.inotify.max_user_watches"), std::string::npos) << text;
  EXPECT_NE(text.find((vault.path() / "box").string()), std::string::npos) << text;
  const auto events = h.shell->emitted_events();
  EXPECT_TRUE(std::ranges::any_of(events, [](const auto& e) { return e.first == kNoticesChangedEvent; }));

  write_file(vault.path() / "box/fresh.html", note_html("Fresh", "<p>new</p>"));
  EXPECT_TRUE(h.call("rescan_vault").ok);
  EXPECT_TRUE(h.eventually_indexed("box/fresh.html"));
}

TEST(WatchNotice, NoNoticeWhenEveryFolderIsWatched) {
  TempDir vault;
  write_file(vault.path() / "box/inner.html", note_html("Inner", "<p>first</p>"));
  Harness h;
  h.open(vault.path());
  EXPECT_EQ(notices(h), json::array());
  EXPECT_TRUE(h.call("rescan_vault").ok);
}

}  // namespace
}  // namespace brenik::app
