// reveal_in_finder and open_in_new_window.
#include <gtest/gtest.h>

#include "test_support.h"

namespace brenik::app {
namespace {

using nlohmann::json;
using testing::Harness;
using testing::TempDir;
using testing::write_file;

// Checks the fixed prefix, then percent-decodes the rest: a '%' followed by two characters is read
// as a hex byte, so "%28" becomes '(', and anything else is copied as is.
std::string decoded_note(const std::string& url) {
  const std::string prefix = "index.html?note=";
  EXPECT_TRUE(url.starts_with(prefix)) << url;
  std::string out;
  for (std::size_t i = prefix.size(); i < url.size(); ++i) {
    if (url[i] == '%' && i + 2 < url.size()) {
      out += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += url[i];
    }
  }
  return out;
}

TEST(OpenInNewWindow, AsksTheShellForANoteWindow) {
  Harness h;  // no vault needed
  ASSERT_EQ(h.call("open_in_new_window", {{"path", "ideas/My plan (part 2).html"}}).text, "null");
  ASSERT_EQ(h.shell->windows.size(), 1u);
  const WindowRequest w = h.shell->windows[0];
  EXPECT_TRUE(w.label.starts_with("note-")) << w.label;
  // The label must be "note-" followed by digits that parse as an integer above 1,600,000,000,000;
  // std::stoll throws on a non-numeric suffix, which fails the test.
  EXPECT_GT(std::stoll(w.label.substr(5)), 1'600'000'000'000LL);
  // Spaces and parentheses are percent-encoded, while the slash between folders stays literal.
  EXPECT_EQ(w.url, "index.html?note=ideas/My%20plan%20%28part%202%29.html");
  EXPECT_EQ(decoded_note(w.url), "ideas/My plan (part 2).html");
  EXPECT_EQ(w.title, "Brenik — My plan (part 2)");
  EXPECT_EQ(w.width, 1000);
  EXPECT_EQ(w.height, 720);
}

TEST(OpenInNewWindow, TitleStems) {
  struct Case {
    const char* path;
    const char* title;
  };
  // The title drops the folders and only the last ".html", so "archive.tar.html" gives
  // "archive.tar". An empty path or "a/.." falls back to "Note", a bare ".html" keeps its whole
  // name, and "dir/" yields "dir".
  const Case cases[] = {
      {"ideas/plan.html", "Brenik — plan"}, {"ideas/archive.tar.html", "Brenik — archive.tar"},
      {"", "Brenik — Note"},                {"a/..", "Brenik — Note"},
      {".html", "Brenik — .html"},          {"dir/", "Brenik — dir"},
      {"noext", "Brenik — noext"},          {"é?#.html", "Brenik — é?#"},
  };
  for (const auto& c : cases) EXPECT_EQ(note_window_title(c.path), c.title) << c.path;
}

TEST(OpenInNewWindow, ARefusalOfTheShellIsTheError) {
  Harness h;
  h.shell->refuse_windows = true;
  EXPECT_EQ(h.call("open_in_new_window", {{"path", "a.html"}}).text, "IO error: window refused");
}

TEST(RevealInFinder, ShowsExistingItemsOfTheVault) {
  TempDir vault;
  write_file(vault.path() / "ideas/plan.html", "x");
  Harness h;
  EXPECT_EQ(h.call("reveal_in_finder", {{"path", "ideas/plan.html"}}).text, "Invalid vault path: No vault open");
  h.open(vault.path());
  EXPECT_EQ(h.call("reveal_in_finder", {{"path", "ideas/plan.html"}}).text, "null");
  EXPECT_EQ(h.call("reveal_in_finder", {{"path", "ideas"}}).text, "null");
  // A missing note is reported as an error and never reaches the shell, so only the file and the
  // folder were revealed.
  EXPECT_EQ(h.call("reveal_in_finder", {{"path", "ideas/gone.html"}}).text, "Note not found: ideas/gone.html");
  ASSERT_EQ(h.shell->revealed.size(), 2u);
  EXPECT_EQ(h.shell->revealed[0], vault.path() / "ideas/plan.html");
  EXPECT_EQ(h.shell->revealed[1], vault.path() / "ideas");
}

}  // namespace
}  // namespace brenik::app
