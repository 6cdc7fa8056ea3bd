// Result lines on standard output and the error report on standard error.
//
// A result is one compact JSON text and "\n": declared records keep their
// field order (ordered_json), objects assembled on the spot keep their keys
// sorted (json). A line is serialised completely before anything is written,
// then handed to the system in whole, so a reader sees each line as soon as it
// is complete and never half a line after a serialisation failure. Sinks are
// safe to share between threads: each line is written under the sink's lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "brenik/error.h"

namespace brenik::cli::output {

// Where result lines go.
class Sink {
 public:
  virtual ~Sink() = default;
  // Writes text (a whole line, or a plain text) completely, or fails with Io.
  virtual Status write(std::string_view text) = 0;
};

// A file descriptor (standard output by default), unbuffered.
class FdSink : public Sink {
 public:
  explicit FdSink(int fd = 1) : fd_(fd) {}
  Status write(std::string_view text) override;
  // Whether a write failed because nobody reads the other end any more
  // (EPIPE: `brenik list | head -1`).
  bool reader_gone() const;

 private:
  int fd_;
  mutable std::mutex mutex_;
  bool reader_gone_ = false;
};

// Keeps everything written, for tests.
class MemorySink : public Sink {
 public:
  Status write(std::string_view text) override;
  const std::string& text() const { return text_; }

 private:
  std::mutex mutex_;
  std::string text_;
};

// One result line. A value that cannot be serialised (text that is not UTF-8)
// fails with Parse and prints nothing.
Status write_json(Sink& sink, const nlohmann::ordered_json& record);
Status write_json(Sink& sink, const nlohmann::json& object);

// The text, plus "\n" unless it already ends with one. Terminal control in it
// (a note can spell ESC as a character reference) is shown escaped, as
// terminal_safe writes it, never sent to the reader's terminal.
Status write_plain(Sink& sink, std::string_view text);

// One plain line on standard error (a warning, a log line), escaped as
// write_plain escapes, with "\n" added unless it ends with one. Nothing is
// reported when standard error cannot be written.
void write_warning(std::string_view line);

// The compact serialisation write_json uses, without the newline.
Result<std::string> to_line(const nlohmann::ordered_json& value);
Result<std::string> to_line(const nlohmann::json& value);

struct ErrorEnvelope {
  std::string error;    // the kind's name
  std::string message;  // the display text
  std::int32_t code = 0;
};

ErrorEnvelope envelope_for(const BrenikError& error);
nlohmann::ordered_json to_json(const ErrorEnvelope& envelope);

// What goes to standard error for a failed command: the envelope as one JSON
// line, or "error: {display}\n" when plain is asked for or the envelope cannot
// be serialised. The plain line is escaped as write_plain escapes.
std::string error_report(const BrenikError& error, bool plain);

// write(2) until everything is written; EINTR is retried.
Status write_fd(int fd, std::string_view bytes);

}  // namespace brenik::cli::output
