// Notes and file names that try to drive the reader's terminal: whatever the
// program prints as plain text shows their control characters escaped; JSON
// lines keep JSON's own escapes.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_harness.h"

namespace brenik::cli::testing {
namespace {

// Bytes that must never reach a terminal from a vault: ESC, BEL, CR, DEL and
// the C1 controls CSI and OSC as UTF-8.
void expect_no_control(const std::string& text, const std::string& where) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    EXPECT_FALSE((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) << where << ": byte " << int(c) << " at " << i;
    if (c == 0xC2 && i + 1 < text.size()) {
      EXPECT_GE(static_cast<unsigned char>(text[i + 1]), 0xA0) << where << ": C1 control at " << i;
    }
  }
}

TEST(TerminalText, RenderShowsControlsFromEveryPartOfANote) {
  struct Case {
    std::string name;
    std::string title;
    std::string tags;
    std::string body;
    std::vector<std::string> shown;  // what the rendered text must hold
  };
  const std::vector<Case> cases = {
      {"window title in the title", "&#27;]0;TITLE&#7;", "", "<p>x</p>", {"# \\x1b]0;TITLE\\x07\n"}},
      {"clear screen in tags", "T", "a&#x1b;[2J,b&#x1B;[H", "", {"Tags: a\\x1b[2J, b\\x1b[H\n"}},
      {"clipboard write in body text", "T", "", "<p>&#27;]52;c;Y3VybA==&#7;</p>", {"\\x1b]52;c;Y3VybA==\\x07"}},
      {"link target", "T", "", "<brenik-link target=\"a&#27;[2Jb\">x</brenik-link>", {"[[a\\x1b[2Jb]]"}},
      {"href", "T", "", "<a href=\"h&#7;&#13;\">x&#127;</a>", {"[x\\x7f](h\\x07\\x0d)"}},
      {"src and alt", "T", "", "<img src=\"s&#27;c\" alt=\"&#x1b;a\">", {"![\\x1ba](s\\x1bc)"}},
      {"code-block language and code", "T", "",
       "<pre><code class=\"language-sql&#27;]0;X&#7;\">&#27;[31m</code></pre>", {"```sql\\x1b]0;X\\x07\n\\x1b[31m\n"}},
      {"list items", "T", "", "<ul><li>&#27;[1A</li></ul><ol><li>&#x1b;[K</li></ol>", {"- \\x1b[1A\n", "1. \\x1b[K\n"}},
      // Character references to C1 mostly name other characters in HTML; U+009D keeps its own.
      // A raw CSI in the file never arrives either (the parser replaces it).
      {"C1 OSC by reference and raw", "T", "", "<p>&#x9d;0;T\xC2\x9B" "2J</p>", {"\\x9d0;T"}},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    const std::string tags = c.tags.empty() ? "" : "  <meta name=\"brenik:tags\" content=\"" + c.tags + "\">\n";
    sb.write("n.html", note_html(c.title, c.body, tags));
    const auto r = sb.in_vault({"render", "n"});
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    expect_no_control(r.out, c.name);
    for (const auto& s : c.shown) EXPECT_NE(r.out.find(s), std::string::npos) << c.name << ": " << r.out;
  }
}

TEST(TerminalText, ErrorsAndWarningsShowControlsAndJsonStaysJson) {
  Sandbox sb;
  sb.write("good.html", note_html("Good", "<p>x</p>"));
  const std::string fifo = sb.vault() + "/fifo\x1b]2;X\x07.html";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  sb.write("bad\xFF\x1b[31m.html", note_html("Bad name", "<p>x</p>"));

  struct Case {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> err_holds;
  };
  const std::vector<Case> cases = {
      {"plain error naming a slug", {"--plain", "read", "x\x1b]0;T\x07"}, 2, {"error: Note not found: x\\x1b]0;T\\x07\n"}},
      {"json error keeps its escapes", {"read", "x\x1b]0;T\x07"}, 2, {"x\\u001b]0;T\\u0007"}},
      // Invalid bytes become U+FFFD; the escape sequence beside them is shown too.
      {"reindex warnings name the files", {"reindex"}, 0,
       {"fifo\\x1b]2;X\\x07.html", "bad\xEF\xBF\xBD\\x1b[31m.html"}},
  };
  for (const auto& c : cases) {
    const auto r = sb.in_vault(c.args);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    expect_no_control(r.err, c.name);
    expect_no_control(r.out, c.name);
    for (const auto& held : c.err_holds) EXPECT_NE(r.err.find(held), std::string::npos) << c.name << ": " << r.err;
  }
}

}  // namespace
}  // namespace brenik::cli::testing
