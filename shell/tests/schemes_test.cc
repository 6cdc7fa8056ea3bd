/*
 * Tests the half of the custom schemes that needs no display: MIME types by extension, mapping
 * app-scheme paths to resource paths, percent decoding, the parked-reply store and the folder
 * scope for local files. For each test the LocalFileScope fixture builds a fresh temporary tree
 * and removes it afterward. The tree holds a vault, a sibling vault2 whose name starts with the
 * same letters, and a file outside both. The tests add symlinks, a FIFO and an inotify watch to
 * probe what the scope opens.
 */
#include "schemes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "bridge.h"

namespace brenik::shell {
namespace {

namespace fs = std::filesystem;

TEST(SchemesTest, MimeTypes) {
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html"},      {"/assets/index-1a2b.js", "text/javascript"},
      {"/assets/index.CSS", "text/css"}, {"cover.JPG", "image/jpeg"},
      {"a/b.svg", "image/svg+xml"},      {"x.webp", "image/webp"},
      {"noext", "application/octet-stream"}, {"dir.png/file", "application/octet-stream"},
      {"archive.tar.gz", "application/octet-stream"},
  };
  // Only the last extension counts and its case is ignored: "archive.tar.gz" is unknown, and
  // "dir.png/file" has no extension because its dot is in a directory name.
  for (const Case& c : cases) EXPECT_EQ(mime_type_for(c.name), c.type) << c.name;
}

TEST(SchemesTest, AssetPaths) {
  struct Case {
    const char* request;
    std::optional<std::string> expected;
  } cases[] = {
      {"/", "/r/index.html"},
      {"", "/r/index.html"},
      {"/index.html", "/r/index.html"},
      {"/assets/index-x.js", "/r/assets/index-x.js"},
      {"//assets//a.css", "/r/assets/a.css"},
      {"/../secret", std::nullopt},
      {"/assets/./a.js", std::nullopt},
  };
  // Empty segments from doubled slashes collapse, so "//assets//a.css" gives "/r/assets/a.css". A
  // "." or ".." segment rejects the whole path instead of being resolved.
  for (const Case& c : cases) EXPECT_EQ(asset_resource_path("/r", c.request), c.expected) << c.request;
}

TEST(SchemesTest, PercentDecoding) {
  struct Case {
    const char* text;
    std::optional<std::string> expected;
  } cases[] = {
      {"%2Ftmp%2Fa%20b.png", "/tmp/a b.png"},
      {"/plain/path", "/plain/path"},
      {"%C3%A9", "\xC3\xA9"},
      {"%2f", "/"},
      {"%", std::nullopt},
      {"%2", std::nullopt},
      {"%zz", std::nullopt},
      {"a%00b", std::nullopt},
  };
  // "%2f" shows that lowercase hex decodes. "%" and "%2" are cut-short escapes, "%zz" is not hex
  // and "%00" would put a NUL in the result, so each gives nullopt.
  for (const Case& c : cases) EXPECT_EQ(percent_decode(c.text), c.expected) << c.text;
}

// A parked reply goes to the view that made the call, once, by its token.
TEST(ParkedRepliesTest, HandsOutEachBodyOnceToItsViewOnly) {
  ParkedReplies parked;
  // Only the two addresses matter: they serve as two different view identities.
  const int mine = 0, other = 0;
  const std::string token = parked.park(&mine, "[1,2]");
  const std::string second = parked.park(&mine, "[3]");
  EXPECT_NE(token, second);
  EXPECT_EQ(token.size(), 32u);
  const std::string path = std::string(kParkedReplyPath) + token;
  struct Case {
    const void* view;
    std::string path;
  };
  const Case refused[] = {
      {&other, path},                          // another window's page
      {&mine, "/.reply/" + token + "x"},       // not the token
      {&mine, "/.reply/"},
      {&mine, "/assets/" + token},             // not the reply path
      {&mine, token},
  };
  // A refused take leaves the body in the store, which is why the right view's take on the next
  // line still gets it.
  for (const Case& c : refused) EXPECT_EQ(parked.take(c.view, c.path), std::nullopt) << c.path;
  EXPECT_EQ(parked.take(&mine, path), "[1,2]");
  EXPECT_EQ(parked.take(&mine, path), std::nullopt) << "handed out twice";
  // drop removes a body by token alone, with no view, and a later take of that token finds
  // nothing.
  parked.drop(second);
  EXPECT_EQ(parked.take(&mine, std::string(kParkedReplyPath) + second), std::nullopt) << "dropped";
}

class LocalFileScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so tmpl then holds the name of the directory it
    // created.
    char tmpl[] = "/tmp/brenik-scope-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "vault/img");
    fs::create_directories(root_ / "vault2");
    write(root_ / "vault/img/cover.png", "PNG");
    write(root_ / "vault2/a.png", "other");
    write(root_ / "outside.txt", "secret");
  }
  void TearDown() override { fs::remove_all(root_); }

  static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  static std::string url_path(const fs::path& p) {
    std::string out = "/";
    // Only '/' is encoded, so "/tmp/x/a.png" becomes "/%2Ftmp%2Fx%2Fa.png": the leading "/" plus
    // the percent-encoded absolute path that open expects.
    for (char c : p.native()) out += c == '/' ? std::string("%2F") : std::string(1, c);
    return out;
  }

  fs::path root_;
};

TEST_F(LocalFileScopeTest, ServesOnlyInsideTheFolder) {
  LocalFileScope scope;
  // A scope whose folder was never set serves nothing.
  EXPECT_FALSE(scope.open(url_path(root_ / "vault/img/cover.png")).has_value()) << "no scope yet";
  scope.set(root_ / "vault");

  fs::create_symlink(root_ / "outside.txt", root_ / "vault/link-out.png");
  fs::create_symlink(root_ / "vault/img/cover.png", root_ / "vault/link-in.png");
  // The FIFO has a .png name but is not a regular file, so the scope must refuse it.
  ASSERT_EQ(::mkfifo((root_ / "vault/pipe.png").c_str(), 0600), 0);

  struct Case {
    fs::path path;
    bool served;
  } cases[] = {
      {root_ / "vault/img/cover.png", true},
      {root_ / "vault/link-in.png", true},
      {root_ / "vault/img/../img/cover.png", true},
      {root_ / "outside.txt", false},
      {root_ / "vault/../outside.txt", false},
      {root_ / "vault/link-out.png", false},
      {root_ / "vault2/a.png", false},  // shares the folder name as a prefix
      {root_ / "vault/img", false},
      {root_ / "vault/pipe.png", false},
      {root_ / "vault/missing.png", false},
  };
  // The symlink that resolves inside the vault and the path through "img/../img" are served.
  // vault2 starts with the same letters as vault but lies outside it, so containment is judged by
  // path components, not by a string prefix. A directory and a missing file are refused.
  for (const Case& c : cases) {
    auto opened = scope.open(url_path(c.path));
    EXPECT_EQ(opened.has_value(), c.served) << c.path;
    // Only paths whose last part is cover.png are checked here: the size is the 3 bytes of "PNG",
    // and real_path is the canonical path even when the request went through "..".
    if (opened && c.path.filename() == "cover.png") {
      EXPECT_EQ(opened->size, 3u);
      EXPECT_EQ(opened->real_path, fs::canonical(root_ / "vault/img/cover.png"));
    }
  }
  // An unencoded absolute path works as well.
  EXPECT_TRUE(scope.open((root_ / "vault/img/cover.png").native()).has_value());
}

// Refused requests for files outside never open them: an open alone can act.
TEST_F(LocalFileScopeTest, NothingOutsideIsOpenedToBeRefused) {
  LocalFileScope scope;
  scope.set(root_ / "vault");
  fs::create_symlink(root_ / "outside.txt", root_ / "vault/link-out.png");
  // The inotify descriptor is non-blocking, so draining its queue below ends instead of waiting.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Closes watched too: equal events in a row are merged into one.
  ASSERT_GE(::inotify_add_watch(watch, (root_ / "outside.txt").c_str(), IN_OPEN | IN_CLOSE), 0);
  // These are three routes to the same outside file: direct, through "..", and through a symlink
  // in the vault.
  for (const fs::path& p : {root_ / "outside.txt", root_ / "vault/../outside.txt", root_ / "vault/link-out.png"}) {
    EXPECT_FALSE(scope.open(url_path(p)).has_value()) << p;
  }
  // Events are queued as the opens happen: after one open of our own, it is
  // the only one queued.
  ::close(::open((root_ / "outside.txt").c_str(), O_RDONLY | O_CLOEXEC));
  // The buffer is aligned so its bytes can be read as inotify_event records.
  alignas(inotify_event) char buf[4096];
  int opens = 0;
  // A non-blocking read returns -1 once the queue is empty, which ends the loop.
  for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      if (e->mask & IN_OPEN) ++opens;
      // Each record is a fixed header followed by len bytes of name, so this steps to the next
      // record.
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  ::close(watch);
  // The one open counted is the test's own, so none of the three refused requests opened the
  // outside file.
  EXPECT_EQ(opens, 1);
}

TEST_F(LocalFileScopeTest, ScopeFollowsTheLastFolderSet) {
  LocalFileScope scope;
  fs::create_symlink(root_ / "vault", root_ / "vault-link");
  // A folder set through a symlink resolves to the real vault, so a request by the real path is
  // served.
  scope.set(root_ / "vault-link");
  EXPECT_TRUE(scope.open(url_path(root_ / "vault/img/cover.png")).has_value());
  scope.set(root_ / "vault2");
  EXPECT_FALSE(scope.open(url_path(root_ / "vault/img/cover.png")).has_value());
  EXPECT_TRUE(scope.open(url_path(root_ / "vault2/a.png")).has_value());
  // Setting a folder that cannot be resolved empties the scope rather than keeping vault2, so the
  // file served before is now refused.
  scope.set(root_ / "missing");
  EXPECT_FALSE(scope.open(url_path(root_ / "vault2/a.png")).has_value());
}

}  // namespace
}  // namespace brenik::shell
