/*
 * Checks the bridge helpers that need no view or display: fresh secrets and how they are compared,
 * the script put into pages with the reply forms it reads, the address a page reloads to after its
 * process ended, and the filter on link targets that preview frames report. Each table test calls
 * the function directly and prints the failing input next to the expectation.
 */
#include "bridge.h"

#include <gtest/gtest.h>

namespace brenik::shell {
namespace {

TEST(BridgeTest, SecretsAreFreshHex) {
  std::string a = new_secret();
  std::string b = new_secret();
  // A secret is 32 lowercase hex characters, and two calls in a row differ, so each call draws a
  // new value.
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

TEST(BridgeTest, SecretComparison) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"abc", "abc", true}, {"abc", "abd", false}, {"abc", "ab", false}, {"", "", true}, {"", "a", false},
  };
  // The cases cover a differing last character, a shorter second string and the empty string, so a
  // comparison that stopped at the shorter length would wrongly call "abc" and "ab" equal.
  for (const Case& c : cases) EXPECT_EQ(secrets_equal(c.a, c.b), c.equal) << c.a << " " << c.b;
}

TEST(BridgeTest, ScriptCarriesSecretAndReplyForms) {
  std::string script = bridge_script("0123abcd");
  EXPECT_NE(script.find("const secret = \"0123abcd\";"), std::string::npos);
  EXPECT_NE(script.find("window.webkit.messageHandlers.brenik"), std::string::npos);
  // As the expectations show, each reply form is one leading digit and then its payload: 1
  // resolves, 0 rejects, 2 rejects with a kind then a newline then the message, and 3 carries a
  // parked token.
  EXPECT_EQ(encode_resolve("[1,2]"), "1[1,2]");
  EXPECT_EQ(encode_reject("Command x not found"), "0Command x not found");
  EXPECT_EQ(encode_reject_kind("already_exists", "Note already exists: a\nb"),
            "2already_exists\nNote already exists: a\nb");
  EXPECT_EQ(encode_parked("beef"), "3beef");
  // The script fetches a parked reply from "/.reply/" plus the reply with its leading digit sliced
  // off; this is a text search, not a run of the script.
  EXPECT_NE(script.find("fetchReply(\"/.reply/\" + reply.slice(1))"), std::string::npos);
}

TEST(BridgeTest, PageReloadedAfterItsProcessEndedLearnsWhy) {
  struct Case {
    const char* uri;
    const char* expected;
  } cases[] = {
      {"brenik://localhost/index.html", "brenik://localhost/index.html?recovered=crashed"},
      {"brenik://localhost/index.html?note=a%2Fb.html", "brenik://localhost/index.html?note=a%2Fb.html&recovered=crashed"},
      // A second crash does not pile up the parameter.
      {"brenik://localhost/index.html?recovered=memory&note=n.html", "brenik://localhost/index.html?note=n.html&recovered=crashed"},
      {"brenik://localhost/index.html?recovered", "brenik://localhost/index.html?recovered=crashed"},
      {"brenik://localhost/index.html?a=1#top", "brenik://localhost/index.html?a=1&recovered=crashed#top"},
  };
  // Traced: "?recovered=memory&note=n.html" loses its old parameter and gets "&recovered=crashed"
  // after what remains, a bare "?recovered" is replaced as well, and a "#top" fragment stays last,
  // after the added parameter.
  for (const Case& c : cases) EXPECT_EQ(reload_address(c.uri, "crashed"), c.expected) << c.uri;
  EXPECT_NE(bridge_script("s").find("onEvent, event"), std::string::npos);
}

TEST(BridgeTest, LinkReportsCarryOnlyATargetAPersonClicked) {
  std::string script = frame_link_script();
  EXPECT_NE(script.find("window.webkit.messageHandlers.brenikLink"), std::string::npos);
  EXPECT_NE(script.find("event.isTrusted"), std::string::npos);
  EXPECT_NE(script.find("window.top === window"), std::string::npos);
  // These lines only assert that the fragments appear in the scripts' text, so they catch a
  // missing check or handler but not a broken one.
  EXPECT_NE(bridge_script("s").find("onLink, link"), std::string::npos);

  struct Case {
    std::string target;
    bool ok;
  } cases[] = {
      {"notes/plan", true},
      {"Caf\xC3\xA9 #\xE2\x82\xAC \xF0\x9F\x8C\xB1", true},
      {std::string(kMaxLinkTarget, 'a'), true},
      {std::string(kMaxLinkTarget + 1, 'a'), false},
      {"", false},
      {std::string("a\0b", 3), false},
      {"\xC3", false},              // cut short
      {"\xC0\xAF", false},          // an overlong "/"
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xFF", false},
      {"\x80", false},
  };
  // Exactly kMaxLinkTarget bytes pass and one more fails, and valid 2-, 3- and 4-byte UTF-8
  // passes. Empty text, an embedded NUL and each malformed UTF-8 form fail: a truncated sequence,
  // an overlong encoding, a surrogate, a code point above U+10FFFF, an invalid lead byte and a
  // lone continuation byte.
  for (const Case& c : cases) EXPECT_EQ(is_link_target(c.target), c.ok) << c.target;
}

}  // namespace
}  // namespace brenik::shell
