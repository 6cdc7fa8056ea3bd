#include "exit.h"

namespace brenik::cli::exit {

std::int32_t code_for(const BrenikError& error) {
  switch (error.kind()) {
    case ErrorKind::Io: return 4;
    case ErrorKind::Database:
      // Another program holding the index longer than the busy timeout is
      // worth telling apart from a broken database: scripts retry the former.
      return error.message().find("database is locked") != std::string::npos ? 3 : 4;
    case ErrorKind::Parse: return 5;
    case ErrorKind::NotFound: return 2;
    case ErrorKind::AlreadyExists: return 3;
    case ErrorKind::InvalidVault: return 1;
  }
  return 4;
}

std::string_view error_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Io: return "io_error";
    case ErrorKind::Database: return "db_error";
    case ErrorKind::Parse: return "parse_error";
    case ErrorKind::NotFound: return "not_found";
    case ErrorKind::AlreadyExists: return "already_exists";
    case ErrorKind::InvalidVault: return "invalid_vault";
  }
  return "io_error";
}

}  // namespace brenik::cli::exit
