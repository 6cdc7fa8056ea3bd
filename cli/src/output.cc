/*
 * Implements the sinks and line writers declared alongside it. write_fd loops on write(2) until
 * every byte is out, FdSink wraps it under its mutex and records EPIPE, and MemorySink appends to
 * a string. Result values go through dump_compact, which serialises fully before write_line hands
 * the finished line to a sink in one call. error_report turns a BrenikError into an ErrorEnvelope
 * and prints it as one JSON line, falling back to the escaped plain form.
 */
#include "output.h"

#include <cerrno>
#include <unistd.h>

#include "brenik/terminal_text.h"
#include "exit.h"

namespace brenik::cli::output {

Status write_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may accept fewer bytes than asked, so the loop sends the rest: a 10-byte text taken as
    // 6 and then 4 ends after two calls.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // A signal that interrupts the call before anything is sent causes a retry, not a reported
      // failure.
      if (errno == EINTR) continue;
      return fail(BrenikError::io(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status FdSink::write(std::string_view text) {
  std::lock_guard lock(mutex_);
  auto written = write_fd(fd_, text);
  // Only EPIPE sets the flag; any other failure is returned without touching it. main reads the
  // flag to end quietly when the reader has left.
  if (!written && written.error().os_error() == EPIPE) reader_gone_ = true;
  return written;
}

bool FdSink::reader_gone() const {
  std::lock_guard lock(mutex_);
  return reader_gone_;
}

Status MemorySink::write(std::string_view text) {
  std::lock_guard lock(mutex_);
  text_ += text;
  return {};
}

namespace {

template <class Json>
Result<std::string> dump_compact(const Json& value) {
  // dump(-1) yields one line with no indentation. A nlohmann exception becomes a Parse error
  // carrying its message instead of leaving the function.
  try {
    // Strict: invalid UTF-8 is an error rather than silently altered text.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return fail(BrenikError::parse(e.what()));
  }
}

template <class Json>
Status write_line(Sink& sink, const Json& value) {
  std::string line;
  line.reserve(128);
  auto text = dump_compact(value);
  if (!text) return fail(text.error());
  line = std::move(*text);
  line += '\n';
  return sink.write(line);
}

}  // namespace

Result<std::string> to_line(const nlohmann::ordered_json& value) { return dump_compact(value); }
Result<std::string> to_line(const nlohmann::json& value) { return dump_compact(value); }

Status write_json(Sink& sink, const nlohmann::ordered_json& record) { return write_line(sink, record); }
Status write_json(Sink& sink, const nlohmann::json& object) { return write_line(sink, object); }

namespace {

std::string plain_line(std::string_view text) {
  std::string line = terminal_safe(text);
  // An empty text becomes a single newline, and a text already ending in a newline gets nothing
  // added.
  if (line.empty() || line.back() != '\n') line += '\n';
  return line;
}

}  // namespace

Status write_plain(Sink& sink, std::string_view text) { return sink.write(plain_line(text)); }

void write_warning(std::string_view line) { (void)write_fd(2, plain_line(line)); }

ErrorEnvelope envelope_for(const BrenikError& error) {
  // The code in the envelope is the same exit status that main returns for this error.
  return ErrorEnvelope{std::string(exit::error_name(error.kind())), error.display(), exit::code_for(error)};
}

nlohmann::ordered_json to_json(const ErrorEnvelope& envelope) {
  nlohmann::ordered_json j;
  j["error"] = envelope.error;
  j["message"] = envelope.message;
  j["code"] = envelope.code;
  return j;
}

std::string error_report(const BrenikError& error, bool plain) {
  if (!plain) {
    // When serialisation fails, the condition is false and the escaped plain line below is used,
    // even though plain was not asked for.
    if (auto line = to_line(to_json(envelope_for(error)))) return *line + "\n";
  }
  return terminal_safe("error: " + error.display() + "\n");
}

}  // namespace brenik::cli::output
