// The one error type of both programs, and the result aliases built on it.
//
// A BrenikError is a plain value: a kind and the payload text that goes in
// place of "{}" in the kind's display text. Io errors made from an errno keep
// the number; Database errors keep the engine's result code, so callers can
// map them (the command-line tool gives "database is locked" its own status).
// Safe to copy and to pass between threads.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace brenik {

// Declaration order is part of the contract (numbered 0 to 6). Conflict is
// the desktop's refusal to replace a note that changed since its tab read it.
enum class ErrorKind { Io, Database, Parse, NotFound, AlreadyExists, InvalidVault, Conflict };

// The kind's name where programs tell kinds apart without reading texts (the
// command line's error envelope, the page's rejections): "io_error",
// "db_error", "parse_error", "not_found", "already_exists", "invalid_vault",
// "conflict".
std::string_view kind_name(ErrorKind kind);

class BrenikError {
 public:
  // An error the operating system reported: "<strerror> (os error N)".
  static BrenikError io(int errnum);
  // An input/output error the program makes itself, with its own message
  // (and an errno that tells it apart, when it has one).
  static BrenikError io_message(std::string message, int errnum = 0);
  // An engine failure: the engine's message, or "Error code {}: {}" with the
  // result code and its description when the engine gave none.
  static BrenikError database(int result_code, std::string_view engine_message);
  // A database failure that is no engine failure; the message is kept as is.
  static BrenikError database_message(std::string message);
  static BrenikError parse(std::string text);
  static BrenikError not_found(std::string text);
  static BrenikError already_exists(std::string text);
  static BrenikError invalid_vault(std::string text);
  static BrenikError conflict(std::string text);

  ErrorKind kind() const { return kind_; }
  // The payload: the text that replaces "{}" in the display text.
  const std::string& message() const { return message_; }
  // errno for Io errors made from one, else 0.
  int os_error() const { return os_error_; }
  // SQLite's (extended) result code for engine failures, else 0.
  int result_code() const { return result_code_; }

  // "IO error: {}", "Database error: {}", "Parse error: {}", "Note not found: {}",
  // "Note already exists: {}", "Invalid vault path: {}" or "Note changed
  // elsewhere: {}".
  std::string display() const;

  bool operator==(const BrenikError&) const = default;

 private:
  BrenikError(ErrorKind kind, std::string message, int os_error, int result_code)
      : kind_(kind), message_(std::move(message)), os_error_(os_error), result_code_(result_code) {}

  ErrorKind kind_;
  std::string message_;
  int os_error_ = 0;
  int result_code_ = 0;
};

template <class T>
using Result = std::expected<T, BrenikError>;
using Status = std::expected<void, BrenikError>;

// Shorthand for `return fail(BrenikError::...)` in functions returning Result.
inline std::unexpected<BrenikError> fail(BrenikError e) { return std::unexpected(std::move(e)); }

}  // namespace brenik
