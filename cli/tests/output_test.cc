/*
 * Tests the command-line output layer. write_json prints one JSON value per line to a sink, and
 * write_plain prints text with control bytes escaped. error_report turns a BrenikError into a JSON
 * envelope or an "error:" line, and exit::code_for maps the error to a status. MemorySink keeps
 * the exact bytes written so each case can compare them whole, and FdSink writes to a file
 * descriptor so write failures can be checked.
 */
#include "output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "exit.h"

namespace brenik::cli::output {
namespace {

// Only the quote, the backslash, the five short escapes and other bytes below 0x20 are escaped.
// Slash, DEL and multi-byte UTF-8, including U+2028, pass through as raw bytes.
TEST(OutputTest, EscapingIsExactlyTheListedOne) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"/\x7f", "\"/\x7f\""},
      {"caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x99\x82", "\"caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x99\x82\""},
  };
  for (const auto& c : cases) {
    // A fresh sink per case makes text() hold only this case's line.
    MemorySink sink;
    ASSERT_TRUE(write_json(sink, nlohmann::ordered_json(c.text)));
    EXPECT_EQ(sink.text(), c.json + "\n");
  }
}

TEST(OutputTest, RecordsKeepDeclarationOrderObjectsSortKeys) {
  MemorySink sink;
  nlohmann::ordered_json record;
  record["vault"] = "v";
  record["ok"] = true;
  record["notes"] = 3;
  // A plain json object sorts its keys by byte value while ordered_json keeps insertion order, so
  // the same three keys print in two different orders.
  nlohmann::json object;
  object["vault"] = "v";
  object["ok"] = true;
  object["notes"] = 3;
  object["Z"] = nullptr;  // byte order: upper case first
  ASSERT_TRUE(write_json(sink, record));
  ASSERT_TRUE(write_json(sink, object));
  EXPECT_EQ(sink.text(), "{\"vault\":\"v\",\"ok\":true,\"notes\":3}\n{\"Z\":null,\"notes\":3,\"ok\":true,\"vault\":\"v\"}\n");
}

// Bad UTF-8 fails as Parse rather than Io, and nothing partial reaches the sink before the error.
TEST(OutputTest, InvalidUtf8IsAParseErrorAndPrintsNothing) {
  MemorySink sink;
  auto written = write_json(sink, nlohmann::json{{"path", "bad\xFF"}});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), ErrorKind::Parse);
  EXPECT_EQ(sink.text(), "");
}

TEST(OutputTest, WritePlainAddsOneNewlineOnlyWhenMissing) {
  // A newline is added only when the text does not already end in one, so "text\n\n" is unchanged
  // and "" becomes "\n".
  const std::pair<std::string, std::string> cases[] = {
      {"", "\n"}, {"text", "text\n"}, {"text\n", "text\n"}, {"text\n\n", "text\n\n"},
      // Control characters are shown, not sent; an escaped one at the end still gets its newline.
      {"a\tb\x1b]0;T\x07", "a\tb\\x1b]0;T\\x07\n"}, {"\r", "\\x0d\n"}};
  for (const auto& [in, out] : cases) {
    MemorySink sink;
    ASSERT_TRUE(write_plain(sink, in));
    EXPECT_EQ(sink.text(), out);
  }
}

// Database errors map by their numeric code, so code 5 gives status 3 while code 1 gives status 4.
// The Io message carries the system text plus "(os error 2)".
TEST(OutputTest, ErrorReportsByKind) {
  struct Case {
    BrenikError error;
    int code;
    std::string envelope;
  };
  const Case cases[] = {
      {BrenikError::not_found("ideas/plan"), 2,
       R"({"error":"not_found","message":"Note not found: ideas/plan","code":2})"},
      {BrenikError::database(5, "database is locked"), 3,
       R"({"error":"db_error","message":"Database error: database is locked","code":3})"},
      {BrenikError::database(1, "no such table: notes"), 4,
       R"({"error":"db_error","message":"Database error: no such table: notes","code":4})"},
      {BrenikError::io(2), 4, R"j({"error":"io_error","message":"IO error: No such file or directory (os error 2)","code":4})j"},
      {BrenikError::parse("x"), 5, R"({"error":"parse_error","message":"Parse error: x","code":5})"},
      {BrenikError::already_exists("a"), 3, R"({"error":"already_exists","message":"Note already exists: a","code":3})"},
      {BrenikError::invalid_vault("q\"b\\s\tc\x01"), 1,
       R"({"error":"invalid_vault","message":"Invalid vault path: q\"b\\s\tc\u0001","code":1})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exit::code_for(c.error), c.code);
    EXPECT_EQ(error_report(c.error, false), c.envelope + "\n");
    // The plain line for InvalidVault escapes \x01 as \\x01, so it differs from display() and is
    // checked on its own below.
    if (c.error.kind() != ErrorKind::InvalidVault) {
      EXPECT_EQ(error_report(c.error, true), "error: " + c.error.display() + "\n");
    }
  }
  // The plain line shows a control byte as an escape; the tab stays.
  EXPECT_EQ(error_report(BrenikError::invalid_vault("q\"b\\s\tc\x01"), true),
            "error: Invalid vault path: q\"b\\s\tc\\x01\n");
  // An envelope that cannot be serialised falls back to the plain line.
  EXPECT_EQ(error_report(BrenikError::not_found("bad\xFF\x1b"), false),
            "error: Note not found: bad\xEF\xBF\xBD\\x1b\n");
  // The plain line keeps embedded newlines raw.
  EXPECT_EQ(error_report(BrenikError::parse("a\nb"), true), "error: Parse error: a\nb\n");
}

// The read end is closed before writing. SIGPIPE is ignored so the write returns EPIPE instead of
// ending the test process.
TEST(OutputTest, FdSinkReportsAClosedPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  signal(SIGPIPE, SIG_IGN);
  FdSink sink(fds[1]);
  auto written = write_json(sink, nlohmann::json{{"ok", true}});
  ::close(fds[1]);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), ErrorKind::Io);
  EXPECT_EQ(written.error().os_error(), EPIPE);
}

}  // namespace
}  // namespace brenik::cli::output
