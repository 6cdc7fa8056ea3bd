// Exit statuses and error names of the command line, by error kind.
//
// Pure functions of a BrenikError; never fail.
#pragma once

#include <cstdint>
#include <string_view>

#include "brenik/error.h"

namespace brenik::cli::exit {

// 1 invalid vault, 2 not found, 3 already exists or a locked database,
// 4 input/output or another database failure, 5 parse error.
std::int32_t code_for(const BrenikError& error);

// "io_error", "db_error", "parse_error", "not_found", "already_exists", "invalid_vault".
std::string_view error_name(ErrorKind kind);

}  // namespace brenik::cli::exit
