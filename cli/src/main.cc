// brenik-cli: parse, start logging, run one command, report its outcome.

#include <csignal>
#include <cstdlib>
#include <optional>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <string>
#include <vector>

#include "args.h"
#include "brenik/files.h"
#include "brenik/terminal_text.h"
#include "dispatch.h"
#include "exit.h"
#include "output.h"

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Libraries log to standard error. BRENIK_LOG sets the level filter (debug
// with --verbose when unset, errors only otherwise); BRENIK_LOG_STYLE is
// "always", "never" or "auto" for colour.
void start_logging(bool verbose) {
  const auto style = env("BRENIK_LOG_STYLE").value_or("auto");
  const auto mode = style == "always"  ? spdlog::color_mode::always
                    : style == "never" ? spdlog::color_mode::never
                                       : spdlog::color_mode::automatic;
  auto logger = spdlog::stderr_color_st("brenik", mode);
  const auto filter = env("BRENIK_LOG");
  logger->set_level(filter ? spdlog::level::from_str(*filter)
                           : (verbose ? spdlog::level::debug : spdlog::level::err));
  spdlog::set_default_logger(std::move(logger));
}

// Ctrl-C, SIGTERM or SIGHUP during a replacement: its temporary file goes
// first, then the process ends by the signal as it would have.
void on_stop_signal(int sig) {
  brenik::files::remove_pending_temporaries();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void remove_temporaries_on_stop() {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;  // ignored on purpose (nohup) stays ignored
    std::signal(sig, on_stop_signal);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace brenik::cli;
  // A reader that goes away surfaces as a failed write, not as a signal.
  std::signal(SIGPIPE, SIG_IGN);
  remove_temporaries_on_stop();

  const std::vector<std::string> arguments(argv, argv + argc);
  auto parsed = args::parse(arguments, env("BRENIK_VAULT"));
  if (auto* early = std::get_if<args::EarlyExit>(&parsed)) {
    (void)output::write_fd(1, early->out);
    // An argument error quotes what was typed, which may hold terminal control.
    (void)output::write_fd(2, brenik::terminal_safe(early->err));
    return early->status;
  }
  const auto& cli = std::get<args::Cli>(parsed);
  start_logging(cli.verbose);

  output::FdSink out(1);
  auto outcome = dispatch::run(cli, out);
  if (outcome) return 0;
  // A reader that stopped reading (`| head -1`) had all it wanted: the
  // command ends quietly, as a pipeline under pipefail expects.
  if (out.reader_gone()) return 0;
  // Nothing is left to tell if standard error itself cannot be written.
  (void)output::write_fd(2, output::error_report(outcome.error(), cli.plain));
  return exit::code_for(outcome.error());
}
