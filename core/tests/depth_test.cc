/*
 * Checks bound_tree, which rewrites a text buffer in place so that an HTML parser reading it never
 * nests deeper than kMaxTreeDepth or sees more than kMaxAttributes attributes on one tag. Each
 * case copies its input through bounded and compares the result with an expected string of the
 * same length. Markup below the bounds comes back byte for byte. For a start or end tag past a
 * cap, the byte after '<' becomes '!', which turns the tag into an inert comment. Extra attributes
 * are blanked with spaces, as are bytes that would end that comment early or open a comment or
 * section.
 */
#include "html/depth.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace brenik::html {
namespace {

// Joins n copies of s after reserving the full length; n of zero gives an empty string, and
// times("<b>", 3) is "<b><b><b>".
std::string times(const std::string& s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The parameter is taken by value, so bound_tree rewrites a private copy and the caller's string
// can still serve as the expected text.
std::string bounded(std::string text) {
  bound_tree(text.data(), text.size());
  return text;
}

// Markup the parser closes by itself, or that is no markup at all, must never
// count as nesting: a long note of it keeps every byte.
TEST(TreeDepthTest, LeavesEverythingBelowTheBoundsAlone) {
  // Three times the cap, so if any of these constructs were counted as one level each time, the
  // count would pass the bound long before the text ends.
  const std::size_t many = 3 * kMaxTreeDepth;
  // Ten below the cap, so the closed-nesting cases come near the limit without reaching it; deep /
  // 2 repeats of "<ul><li>" also open deep levels in all.
  const std::size_t deep = kMaxTreeDepth - 10;
  const std::pair<const char*, std::string> cases[] = {
      {"paragraphs left open", times("<p>text", many)},
      {"list items left open", "<ul>" + times("<li>item", many) + "</ul>"},
      {"terms and descriptions left open", "<dl>" + times("<dt>term<dd>meaning", many) + "</dl>"},
      {"table cells and rows left open", "<table>" + times("<tr><td>a<td>b<th>c", many) + "</table>"},
      {"options left open", "<select>" + times("<optgroup><option>a<option>b", many) + "</select>"},
      {"headings left open", times("<h1>title<h2>sub", many)},
      {"links left open", times("<a href=x>link", many)},
      {"the same bold left open across paragraphs", times("<p><b>bold", many)},
      {"bold opened and closed", times("<b>x</b><i>y</i>", many)},
      {"blocks inside open formatting", times("<div><b>x</div>", many)},
      {"void elements", times("<br><img src=a.png><hr><input><meta name=x><wbr>", many)},
      {"self-closing svg shapes", "<svg>" + times("<path d='M0 0'/><g/>", many) + "</svg>"},
      {"closed nesting just below the cap", times("<div>", deep) + "x" + times("</div>", deep)},
      {"closed lists just below the cap", times("<ul><li>", deep / 2) + times("</li></ul>", deep / 2)},
      {"tags inside raw text", "<script>" + times("<div>", many) + "</script><textarea>" + times("<div>", many) +
                                   "</textarea><title>" + times("<span>", many) + "</title><style>" +
                                   times("<b>", many) + "</style>"},
      {"tags inside comments", times("<!-- <div> -->", many) + times("<!--><div--->", 2)},
      {"a quoted '>' inside a start tag", times("<span title='a>b' data-x=\"<div>\">", deep)},
      {"end tags without a start", times("</div></span></li></p></br>", many)},
      {"links nested below the cap", times("<brenik-link target=a>", deep)},
      {"text that only looks like markup", times("a < b > c <3 </ > <!x> <?y>", many)},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    // Equality means not one byte changed, because bounded returns the rewritten copy.
    EXPECT_EQ(bounded(text), text);
  }
}

TEST(TreeDepthTest, StartTagsPastACapAndTheirEndTagsBecomeComments) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const std::string cap(kMaxTreeDepth, 'x');
  // Exactly kMaxTreeDepth open divs fill the depth, so in each case the next start tag is the
  // first one past the cap.
  const std::string open_divs = times("<div>", kMaxTreeDepth);
  // Three of each tag, with the two b groups told apart by id, so no four are alike and each
  // counts separately; with these sixteen open, the following <strong> is the first past the
  // formatting bound.
  const std::string open_b = times("<b id=x>", 3) + times("<b id=y>", 3) + times("<i>", 3) + times("<u>", 3) +
                             times("<s>", 3) + "<em>";  // sixteen, no four alike
  // Trace of the first case: <div class='a>b'> becomes <!iv class='a b'>, and its quoted '>' is
  // blanked so the comment cannot end inside the value. Its </div> becomes <!div>, and the next
  // </div> closes the last counted div unchanged. In the second case, '--' and '[' become spaces
  // so no comment or CDATA section can open. Links and raw-text elements stay intact even past the
  // cap.
  const Case cases[] = {
      {"one level too deep", open_divs + "<div class='a>b'>x</div>y</div>",
       open_divs + "<!iv class='a b'>x<!div>y</div>"},
      {"tag names that would open a comment or a section", open_divs + "<a--b><x[CDATA[>",
       open_divs + "<!  b><! CDATA >"},
      {"a link past the cap is kept", open_divs + "<brenik-link target=t>x</brenik-link>",
       open_divs + "<brenik-link target=t>x</brenik-link>"},
      {"raw text past the cap is kept", open_divs + "<script><div></script>", open_divs + "<script><div></script>"},
      {"formatting past its own bound", open_b + "<strong>x</strong>", open_b + "<!trong>x<!strong>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bounded(c.text), c.expected);
  }
}

// "a0 a1 ...": n attributes, each written as `form` with %d standing for its number.
std::string attributes(std::size_t n, const char* form = " a%d") {
  std::string out;
  char one[64];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(one, sizeof one, form, static_cast<int>(i));
    out += one;
  }
  return out;
}

TEST(TreeDepthTest, AttributesPastTheBoundBecomeSpacesUpToTheTagsEnd) {
  struct Case {
    const char* name;
    std::string kept;     // the attributes the parser still sees
    std::string dropped;  // what follows them inside the tag
    std::string open;     // before the attributes
    std::string close;    // the tag's end and what follows, kept as they are
  };
  // Exactly kMaxAttributes attributes, the most a tag keeps; each case appends more after them.
  const std::string many = attributes(kMaxAttributes);
  const Case cases[] = {
      {"names alone", many, attributes(50), "<p", ">x"},
      {"quoted values holding '>' and spaces", attributes(kMaxAttributes, " a%d='x > y'"),
       attributes(9, " b%d=\"<p c d>\""), "<p", ">x"},
      {"unquoted values and spaces around '='", attributes(kMaxAttributes, " a%d = v"), attributes(9, " b%d=v"),
       "<span", ">x"},
      {"values without a space between them", attributes(kMaxAttributes, "a%d='x'"), attributes(9, "b%d='x'"),
       "<div ", ">x"},
      {"a self-closing element", many, attributes(9), "<svg><path", "/>x"},
      {"an end tag", many, attributes(9), "</p", ">x"},
      {"a tag the text ends in", many, attributes(9), "<p", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The dropped part is replaced space for space, so the length holds and the tag's end ('>',
    // '/>' or nothing) is untouched. Quoted values holding '>' or '<p c d>' are blanked whole
    // instead of being taken as the tag's end.
    EXPECT_EQ(bounded(c.open + c.kept + c.dropped + c.close), c.open + c.kept + std::string(c.dropped.size(), ' ') + c.close);
  }
  // At the bound nothing changes.
  const std::string at_bound = "<p" + many + ">x</p><p" + attributes(kMaxAttributes, " a%d=\"1 2\"") + "/>";
  // Two tags at exactly the bound, one with quoted values holding spaces and ending in '/>'.
  EXPECT_EQ(bounded(at_bound), at_bound);
}

}  // namespace
}  // namespace brenik::html
