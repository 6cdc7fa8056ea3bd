/*
 * Builds each BrenikError kind with its message and, where one applies, the OS error number or
 * database result code kept beside the text. kind_name turns a kind into a short tag, and display
 * prefixes the message with a phrase for a person.
 */
#include "brenik/error.h"

#include <sqlite3.h>

#include <cstring>
#include <fmt/format.h>

namespace brenik {

BrenikError BrenikError::io(int errnum) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return BrenikError(ErrorKind::Io, fmt::format("{} (os error {})", text, errnum), errnum, 0);
}

// Keeps the caller's text as is, but still records errnum so callers can test it, as is_too_large
// does for EFBIG.
BrenikError BrenikError::io_message(std::string message, int errnum) {
  return BrenikError(ErrorKind::Io, std::move(message), errnum, 0);
}

// A non-empty engine message is used verbatim. With an empty one, the text is built from the code
// and the library's own description, e.g. code 5 gives "Error code 5: " followed by
// sqlite3_errstr(5).
BrenikError BrenikError::database(int result_code, std::string_view engine_message) {
  std::string text = engine_message.empty()
                         ? fmt::format("Error code {}: {}", result_code, sqlite3_errstr(result_code))
                         : std::string(engine_message);
  return BrenikError(ErrorKind::Database, std::move(text), 0, result_code);
}

BrenikError BrenikError::database_message(std::string message) {
  return BrenikError(ErrorKind::Database, std::move(message), 0, 0);
}

BrenikError BrenikError::parse(std::string text) {
  return BrenikError(ErrorKind::Parse, std::move(text), 0, 0);
}

BrenikError BrenikError::not_found(std::string text) {
  return BrenikError(ErrorKind::NotFound, std::move(text), 0, 0);
}

BrenikError BrenikError::already_exists(std::string text) {
  return BrenikError(ErrorKind::AlreadyExists, std::move(text), 0, 0);
}

BrenikError BrenikError::invalid_vault(std::string text) {
  return BrenikError(ErrorKind::InvalidVault, std::move(text), 0, 0);
}

BrenikError BrenikError::conflict(std::string text) {
  return BrenikError(ErrorKind::Conflict, std::move(text), 0, 0);
}

// A value outside the listed kinds falls past the switch and is tagged "io_error".
std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Io: return "io_error";
    case ErrorKind::Database: return "db_error";
    case ErrorKind::Parse: return "parse_error";
    case ErrorKind::NotFound: return "not_found";
    case ErrorKind::AlreadyExists: return "already_exists";
    case ErrorKind::InvalidVault: return "invalid_vault";
    case ErrorKind::Conflict: return "conflict";
  }
  return "io_error";
}

// A kind outside the switch gets the bare message, with no prefix.
std::string BrenikError::display() const {
  switch (kind_) {
    case ErrorKind::Io: return "IO error: " + message_;
    case ErrorKind::Database: return "Database error: " + message_;
    case ErrorKind::Parse: return "Parse error: " + message_;
    case ErrorKind::NotFound: return "Note not found: " + message_;
    case ErrorKind::AlreadyExists: return "Note already exists: " + message_;
    case ErrorKind::InvalidVault: return "Invalid vault path: " + message_;
    case ErrorKind::Conflict: return "Note changed elsewhere: " + message_;
  }
  return message_;
}

}  // namespace brenik
