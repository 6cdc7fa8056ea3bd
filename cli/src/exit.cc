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
    case ErrorKind::AlreadyExists:
    case ErrorKind::Conflict: return 3;
    case ErrorKind::InvalidVault: return 1;
  }
  return 4;
}

std::string_view error_name(ErrorKind kind) { return kind_name(kind); }

}  // namespace brenik::cli::exit
