/*
 * Tests searchable_text, which turns a note's HTML body into the plain text indexed for search. It
 * checks the text itself, agreement between a reused parse from parse_note and a fresh fragment
 * parse, and real searches through a VaultDb. Blocks and br end lines, inline markup joins words,
 * entities decode, and white space collapses except inside pre. Script, style, template, noscript
 * and comments contribute nothing. Search must then find every visible word and none of the tag
 * names, attribute values or hidden text.
 */
#include "brenik/vault/text.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "brenik/vault/cover.h"
#include "brenik/vault/db.h"
#include "brenik/vault/parser.h"
#include "vault/body_parts.h"

namespace brenik::vault {
namespace {

namespace fs = std::filesystem;

TEST(SearchableTextTest, IsTheTextAReaderSees) {
  struct Case {
    const char* html;
    const char* text;
  };
  // Numeric references and &nbsp; decode to the characters themselves. A stray "<" or ">" in plain
  // text is kept as text, not read as the start of a tag.
  const Case cases[] = {
      // Blocks written with nothing between them still end their lines.
      {"<h2>Weekend shopping</h2><ul><li><p>milk</p></li><li><p>eggs</p></li></ul>", "Weekend shopping\nmilk\neggs"},
      {"<div>a</div><div>b</div><table><tr><td>c</td><td>d</td></tr></table>", "a\nb\nc\nd"},
      {"one<br>two<br/><br>three", "one\ntwo\nthree"},
      // Inline markup joins what it touches, as on the page.
      {"<p>un<b>break</b><a href=\"x\">able</a> <brenik-link target=\"t\">Plan</brenik-link></p>", "unbreakable Plan"},
      {"<p>caf&eacute; &quot;q&quot; &amp; &lt;b&gt; &#x263A;&nbsp;x</p>", "caf\u00e9 \"q\" & <b> \u263a\u00a0x"},
      {"if x < 3 then stop; zebra", "if x < 3 then stop; zebra"},
      {"a > b", "a > b"},
      {"<p>seen</p><script>var hidden = '<p>';</script><style>p { color: red }</style>"
       "<template><p>inert</p></template><noscript><p>fallback</p></noscript><!-- note -->",
       "seen"},
      // Source layout is not text: runs of white space are one space.
      {"\n  <p>  spread \t out\n words </p>\n\n  <p>next</p>  ", "spread out words\nnext"},
      {"<p>before</p><pre>  keep\n    this</pre><p>after</p>", "before\n  keep\n    this\nafter"},
      {"\u00a0<p>x</p>\u3000", "x"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(searchable_text(c.html), c.text) << c.html;
  }
}

// parse_note may keep its parse of the body so searchable_text need not parse again. It may do so
// only when the body parses the same way as a fragment, and the text must match a fresh fragment
// parse either way.
TEST(SearchableTextTest, RightAfterParsingReusesTheParseWithTheSameResult) {
  struct Case {
    const char* file;
    bool reused;
  };
  const Case cases[] = {
      {"<!DOCTYPE html><html><head><title>T</title></head><body>\n<h1>Top</h1><p>a &amp; b</p>\n</body></html>", true},
      // Without a DOCTYPE the document may nest markup unlike a fragment.
      {"<html><body><p>quirks<table><tr><td>cell</td></tr></table></p></body></html>", false},
      {"<!DOCTYPE html><body><svg><p>out</p></svg>tail</body>", false},
      {"no markers at all <b>bold</b>", false},
      // White space that the trim takes off but HTML keeps as text.
      {"<!DOCTYPE html><body>\v<p>tab</p></body>", false},
      {"<!DOCTYPE html><body>\u3000<p>wide</p>\u00a0</body>", false},
  };
  for (const auto& c : cases) {
    const ParsedNote note = *parse_note(c.file);
    // recall_body_parts gives the kept parse for this body, or nullptr, and the reused column
    // records which files qualify.
    EXPECT_EQ(detail::recall_body_parts(note.body) != nullptr, c.reused) << c.file;
    (void)cover::derive(note.meta, note.body);  // the indexing order: cover first
    // Taken after cover::derive has run, so the kept parse is checked in the state indexing leaves
    // it in.
    const std::string after_parse = searchable_text(note.body);
    // A fresh fragment parse of the same body is the reference result.
    const html::Document fragment = html::Document::parse_fragment(note.body);
    EXPECT_EQ(after_parse, searchable_text(fragment.root())) << c.file;
    // Drops the kept parse, so the next case cannot recall this one's.
    detail::forget_body_parts();
  }
}

// mkdtemp fills in the XXXXXX of the pattern in place, hence the mutable string copy.
class TempVault {
 public:
  TempVault() {
    std::string pattern = (fs::temp_directory_path() / "brenik-text-test-XXXXXX").string();
    // A constructor cannot report through gtest assertions, so a failed mkdtemp aborts the run.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempVault() {
    // The error_code overload ignores a failed removal instead of throwing from a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string path() const { return path_.string(); }

 private:
  fs::path path_;
};

// Every word a reader sees is found, and nothing else of the markup.
TEST(SearchableTextTest, SearchFindsTheWordsAReaderSees) {
  struct Case {
    const char* body;
    std::vector<const char*> found;
    std::vector<const char*> not_found;
  };
  // "shoppingmilk" checks that blocks are split apart, "break" checks that inline markup joined
  // "unbreakable" into one word, and "cafe" beside "café" shows the search matches without the
  // accent.
  const std::vector<Case> cases = {
      {"<h2>Weekend shopping</h2><ul><li><p>milk</p></li><li><p>eggs</p></li></ul><p>then home</p>",
       {"weekend", "shopping", "milk", "eggs", "home"},
       {"h2", "li", "shoppingmilk"}},
      {"<ul><li>apple</li><li>banana</li></ul>", {"apple", "banana"}, {"ul"}},
      {"first line<br>second<br/>third", {"line", "second", "third"}, {"br"}},
      {"<p>caf&eacute; said &quot;quoted&quot; fish &amp; chips, 3 &lt; 4 &gt; 2</p>",
       {"café", "cafe", "quoted", "fish", "chips"},
       {"eacute", "quot", "amp", "lt", "gt"}},
      {"<p>if x < 3 then stop; zebra</p>", {"stop", "zebra"}, {}},
      {"<p>visible</p><script>var secretcode = 1;</script>", {"visible"}, {"secretcode", "var"}},
      {"<style>.hiddenstyle { color: red }</style><p>shown</p>", {"shown"}, {"hiddenstyle", "color"}},
      {"<template><p>templated</p></template><p>outside</p>", {"outside"}, {"templated"}},
      {"<p>before <!-- commented --> after</p>", {"before", "after"}, {"commented"}},
      {"<p>un<b>break</b>able <a href=\"https://example.org/hiddenpath\">link</a></p>",
       {"unbreakable", "link"},
       {"break", "hiddenpath", "href"}},
      {"<table><tr><td>cellone</td><td>celltwo</td></tr></table>", {"cellone", "celltwo"}, {"td"}},
  };
  // One vault serves every case, and note i is stored as n<i>.html, so each hit is tied to its
  // case by path.
  TempVault dir;
  auto db = VaultDb::open(dir.path());
  ASSERT_TRUE(db) << db.error().message();
  NoteMeta meta;
  meta.title = "Note";
  meta.created = meta.modified = "2024-01-01T00:00:00+00:00";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string path = "n" + std::to_string(i) + ".html";
    // The indexed text is searchable_text of the body; the two empty braces leave upsert_note's
    // remaining arguments empty.
    ASSERT_TRUE(db->upsert_note(path, meta, searchable_text(cases[i].body), {}, {}));
  }
  // Collects the paths of all hits for a word. A failed search is reported and counts as no hits.
  auto paths_for = [&](const char* word) {
    std::vector<std::string> paths;
    auto hits = db->search(word);
    EXPECT_TRUE(hits) << word;
    if (hits) {
      for (const auto& hit : *hits) paths.push_back(hit.path);
    }
    return paths;
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string path = "n" + std::to_string(i) + ".html";
    for (const char* word : cases[i].found) {
      const auto paths = paths_for(word);
      EXPECT_NE(std::find(paths.begin(), paths.end(), path), paths.end()) << word << " in " << cases[i].body;
    }
    for (const char* word : cases[i].not_found) {
      const auto paths = paths_for(word);
      EXPECT_EQ(std::find(paths.begin(), paths.end(), path), paths.end()) << word << " in " << cases[i].body;
    }
  }
}

// A snippet holds the text as stored: raw "<" and "&" beside the marks.
TEST(SearchableTextTest, SnippetsHoldDecodedText) {
  TempVault dir;
  auto db = VaultDb::open(dir.path());
  ASSERT_TRUE(db);
  NoteMeta meta;
  meta.title = "Note";
  ASSERT_TRUE(db->upsert_note("a.html", meta, searchable_text("<p>&lt;img src=x onerror=alert(1)&gt; &amp; zebra</p>"),
                              {}, {}));
  auto hits = db->search("zebra");
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  // The snippet wraps the hit in mark tags but keeps the decoded "<", ">" and "&" raw, so it is
  // text with marks rather than escaped HTML.
  EXPECT_EQ((*hits)[0].snippet, "<img src=x onerror=alert(1)> & <mark>zebra</mark>");
}

}  // namespace
}  // namespace brenik::vault
