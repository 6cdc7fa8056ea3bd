// Runs the one command a parsed command line names.
//
// Reads the working directory and finds the vault for every command but
// `open` and `version`, then calls the command's operation, which prints its
// own result lines to out. Returns the command's failure for main to report.
#pragma once

#include "args.h"
#include "brenik/error.h"
#include "output.h"

namespace brenik::cli::dispatch {

Status run(const args::Cli& cli, output::Sink& out);

}  // namespace brenik::cli::dispatch
