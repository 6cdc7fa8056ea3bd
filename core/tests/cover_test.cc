#include "brenik/vault/cover.h"

#include "brenik/vault/parser.h"
#include "vault/body_parts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace brenik::vault {
namespace {

// A second, plain SipHash-c-d written from the paper, byte by byte, to check
// the production one against. It is itself checked against the published
// SipHash-2-4 vectors below.
std::uint64_t reference_siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1,
                                const std::vector<std::uint8_t>& msg) {
  std::uint64_t v[4] = {k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
                        k1 ^ 0x7465646279746573ULL};
  auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  auto sipround = [&] {
    v[0] += v[1]; v[1] = rotl(v[1], 13); v[1] ^= v[0]; v[0] = rotl(v[0], 32);
    v[2] += v[3]; v[3] = rotl(v[3], 16); v[3] ^= v[2];
    v[0] += v[3]; v[3] = rotl(v[3], 21); v[3] ^= v[0];
    v[2] += v[1]; v[1] = rotl(v[1], 17); v[1] ^= v[2]; v[2] = rotl(v[2], 32);
  };
  // Pad: the message, zeros up to 7 mod 8, then the length byte.
  std::vector<std::uint8_t> padded = msg;
  while (padded.size() % 8 != 7) padded.push_back(0);
  padded.push_back(static_cast<std::uint8_t>(msg.size() & 0xFF));
  for (std::size_t block = 0; block < padded.size(); block += 8) {
    std::uint64_t m = 0;
    for (int b = 7; b >= 0; --b) m = (m << 8) | padded[block + static_cast<std::size_t>(b)];
    v[3] ^= m;
    for (int r = 0; r < c_rounds; ++r) sipround();
    v[0] ^= m;
  }
  v[2] ^= 0xFF;
  for (int r = 0; r < d_rounds; ++r) sipround();
  return v[0] ^ v[1] ^ v[2] ^ v[3];
}

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(SipHashTest, ReferenceMatchesPublishedSipHash24Vectors) {
  // Key 00 01 .. 0f, message 00 01 .. (n-1), from the reference implementation.
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  const std::uint64_t expected[] = {0x726fdb47dd0e0e31ULL, 0x74f839c593dc67fdULL, 0x0d6c8009d9a94f5aULL,
                                    0x85676696d7fb7e2dULL, 0xcf2794e0277187b7ULL, 0x18765564cd99a68dULL,
                                    0xcbc9466e58fee3ceULL, 0xab0200f58b01d137ULL, 0x93f5f5799a932462ULL,
                                    0x9e0082df0ba9e4b0ULL};
  std::vector<std::uint8_t> msg;
  for (const std::uint64_t want : expected) {
    EXPECT_EQ(reference_siphash(2, 4, k0, k1, msg), want) << msg.size();
    msg.push_back(static_cast<std::uint8_t>(msg.size()));
  }
  // The paper's worked example: 15 bytes.
  EXPECT_EQ(reference_siphash(2, 4, k0, k1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}),
            0xa129ca6149be45e5ULL);
}

TEST(SipHashTest, ProductionMatchesReferenceForEveryTailLength) {
  std::string msg;
  for (int len = 0; len <= 40; ++len) {
    EXPECT_EQ(cover::siphash13(0, 0, msg), reference_siphash(1, 3, 0, 0, bytes_of(msg))) << len;
    EXPECT_EQ(cover::siphash13(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, msg),
              reference_siphash(1, 3, 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, bytes_of(msg)))
        << len;
    msg += static_cast<char>(0xF0 + len % 16);
  }
  EXPECT_EQ(cover::siphash13(0, 0, "abc\xFF"), 17224545590736200989ULL);
}

// The accent of a title in exact integer arithmetic, in units of 1/60000:
// chroma 0.432, offset 0.264, X = chroma * (1 - |hue mod 120 - 60| / 60).
// Four hues give a channel of exactly 76.5. Computed in double precision, as
// the accent is defined, hues 5 and 115 land just above the half and round
// up, hues 245 and 355 land just below it (76.49999999999997) and round down.
long reference_hue(std::string_view title) {
  std::vector<std::uint8_t> msg = bytes_of(title);
  msg.push_back(0xFF);
  return static_cast<long>(reference_siphash(1, 3, 0, 0, msg) % 360);
}

std::string reference_accent(std::string_view title) {
  const long hue = reference_hue(title);
  const long c = 25920, m = 15840;
  const long x = 432 * (60 - std::labs(hue % 120 - 60));
  const long sectors[6][3] = {{c, x, 0}, {x, c, 0}, {0, c, x}, {0, x, c}, {x, 0, c}, {c, 0, x}};
  const long* rgb = sectors[hue / 60];
  auto channel = [&](long v) {
    const long twice = 2 * 255 * (v + m);
    const bool below_half = twice % 120000 == 60000 && (hue == 245 || hue == 355);
    return static_cast<unsigned>((twice + (below_half ? 0 : 60000)) / 120000);
  };
  char out[8];
  std::snprintf(out, sizeof out, "#%02x%02x%02x", channel(rgb[0]), channel(rgb[1]), channel(rgb[2]));
  return out;
}

TEST(CoverTest, TitleAccentIsStableAndDerivedFromTheTitleBytes) {
  EXPECT_EQ(cover::title_accent("abc"), "#b14358");
  // Titles whose bytes plus the 0xFF make blocks of 7, 8 and 9 bytes, non-ASCII
  // titles, the empty title and titles differing only in letter case.
  const std::string titles[] = {"",       "abcdef", "abcdefg", "abcdefgh", "caf\xC3\xA9", "\xE6\x97\xA5\xE8\xA8\x98",
                                " abc ",  "ABC",    "Abc",     "a longer title of several blocks"};
  for (const auto& t : titles) {
    const std::string accent = cover::title_accent(t);
    EXPECT_EQ(accent, reference_accent(t)) << t;
    ASSERT_EQ(accent.size(), 7u);
    EXPECT_EQ(accent.find_first_not_of("0123456789abcdef", 1), std::string::npos) << accent;
  }
  // Enough titles to meet every hue, the four halves included.
  std::set<long> hues;
  for (int i = 0; i < 3000; ++i) {
    const std::string t = "note " + std::to_string(i);
    ASSERT_EQ(cover::title_accent(t), reference_accent(t)) << t;
    hues.insert(reference_hue(t));
  }
  for (const long hue : {5, 115, 245, 355}) EXPECT_TRUE(hues.contains(hue)) << hue;
  EXPECT_NE(cover::title_accent("abc"), cover::title_accent("ABC"));
  EXPECT_NE(cover::title_accent("abc"), cover::title_accent("Abc"));
}

NoteMeta meta_with(MetaExtra extra, std::string title = "abc") {
  return NoteMeta{.version = "1", .title = std::move(title), .created = "", .modified = "", .tags = {},
                  .extra = std::move(extra)};
}

TEST(CoverTest, NamedPartsWinAndAreTakenUnchanged) {
  const std::string long_text(200, 'x');
  const NoteCover c = cover::derive(meta_with({{"accent", ""}, {"cover", " pic.png "}, {"subtitle", long_text}}),
                                    "<img src=other.png><p>Paragraph</p>");
  EXPECT_EQ(c.accent, "");
  EXPECT_EQ(c.cover_image, " pic.png ");
  EXPECT_EQ(c.subtitle, long_text);

  const NoteCover red = cover::derive(meta_with({{"accent", "red"}}), "<p>Text</p>");
  EXPECT_EQ(red.accent, "red");
  EXPECT_EQ(red.subtitle, "Text");
  EXPECT_EQ(red.cover_image, std::nullopt);

  EXPECT_EQ(cover::derive(meta_with({}), "").accent, "#b14358");
}

TEST(CoverTest, CoverImageIsTheFirstImgWithSrc) {
  struct Case {
    const char* body;
    std::optional<std::string> image;
  };
  const Case cases[] = {
      {"<img alt=x><p><IMG SRC=\"b.png\"></p><img src=c.png>", "b.png"},
      {"<image src=\"converted.png\">", "converted.png"},  // the parser turns <image> into <img>
      {"<img src=\"\">", ""},
      {"<img src=\"https://x.test/a%20b.png?q=1&amp;r=2\">", "https://x.test/a%20b.png?q=1&r=2"},
      {"<p>no image</p>", std::nullopt},
      {"<img data-src=a.png>", std::nullopt},
      {"<!-- <img src=a.png> -->", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cover::derive(meta_with({}), c.body).cover_image, c.image) << c.body;
}

TEST(CoverTest, SubtitleIsTheFirstParagraphWithText) {
  const std::string eighty(80, 'a');
  const std::string eighty_e = [] {
    std::string s;
    for (int i = 0; i < 80; ++i) s += "\xC3\xA9";  // é: two bytes, one character
    return s;
  }();
  struct Case {
    std::string body;
    std::optional<std::string> subtitle;
  };
  const Case cases[] = {
      {"<p>Hel<b>lo</b></p>", "Hel lo"},  // text nodes are joined with a space
      {"<p>  a \n\t b\xC2\xA0\xE3\x80\x80 c  </p>", "a b c"},
      {"<p> </p><p><img src=x></p><p>Second</p>", "Second"},
      {"<h1>Heading</h1><ul><li>item</li></ul>bare text<p></p>", std::nullopt},
      {"<div><p>nested <i>in</i> div</p></div>", "nested in div"},
      {"<P>Upper</P>", "Upper"},
      {"<p>a &amp; b &lt;c&gt;</p>", "a & b <c>"},
      {"<p>" + eighty + "</p>", eighty},
      {"<p>" + eighty + "b</p>", eighty + "\u2026"},
      {"<p>" + eighty_e + "</p>", eighty_e},
      {"<p>" + eighty_e + "\xC3\xA9</p>", eighty_e + "\u2026"},
      {"<p>" + std::string(79, 'a') + " b c</p>", std::string(79, 'a') + " \u2026"},
      {"no paragraph markup", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cover::derive(meta_with({}), c.body).subtitle, c.subtitle) << c.body;
}

// Deriving a cover right after parse_note may reuse what the parse saw; it
// must give what a parse of the body alone gives, in every layout.
TEST(CoverTest, DerivingAfterParsingMatchesAFreshFragmentParse) {
  const std::string doctype = "<!DOCTYPE html>\n";
  struct Case {
    std::string note;
    bool reused;
    std::optional<std::string> subtitle;
  };
  const Case cases[] = {
      {doctype + "<html><head></head><body>\n<p>Hi <img src=a.png></p>\n</body>\n</html>", true, "Hi"},
      {doctype + "<html><body class=x><p>Open\n</BODY></html>\n", true, "Open"},
      // Without a DOCTYPE a table nests inside a paragraph; in a fragment it does not.
      {"<html><body><p>a<table><tr><td>b</td></tr></table></body></html>", false, "a"},
      // Markup outside the markers reaches the body element but not the body text.
      {doctype + "<body><p>x</body>tail", false, "x"},
      {doctype + "<body><p>x</body><!-- c -->", false, "x"},
      {doctype + "text first<body><p>x</p></body>", false, "x"},
      {doctype + "<!-- <body> --><body><p>x</p></body>", false, "x"},
      // In a fragment a <p> stays inside svg; in a document it breaks out and
      // takes the text after </svg>.
      {doctype + "<body><svg><p>a</svg>b</body>", false, "a"},
      // An end marker the tokenizer never sees as a tag.
      {doctype + "<body><p>a<textarea>b</body>", false, "a b"},
      // An inner end marker is ignored in a fragment and only switches modes
      // in the document: the same paragraph either way.
      {doctype + "<body><p>a</body>b</body>", true, "ab"},
  };
  const NoteMeta plain = meta_with({});
  for (const auto& c : cases) {
    const ParsedNote note = *parse_note(c.note);
    EXPECT_EQ(detail::recall_body_parts(note.body) != nullptr, c.reused) << c.note;
    const NoteCover after_parse = cover::derive(plain, note.body);
    detail::forget_body_parts();
    const NoteCover fresh = cover::derive(plain, note.body);
    EXPECT_EQ(after_parse.subtitle, fresh.subtitle) << c.note;
    EXPECT_EQ(after_parse.cover_image, fresh.cover_image) << c.note;
    EXPECT_EQ(fresh.subtitle, c.subtitle) << c.note;
  }
}

}  // namespace
}  // namespace brenik::vault
