// The command line's argument model takes any argv: the input is split at NUL
// bytes into words. Parsing never crashes, ends in a command or in an early
// exit with status 0 (help, version: stdout only) or 2 (stderr only), gives
// the same result every time, and names a command only when argv holds its
// name.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "args.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenik::cli::args;
  std::vector<std::string> argv{"brenik"};
  std::string word;
  for (std::size_t i = 0; i < size && argv.size() < 24; ++i) {
    if (data[i] == 0) {
      argv.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  if (argv.size() < 24) argv.push_back(word);

  const std::optional<std::string> env = size % 2 == 0 ? std::optional<std::string>("env") : std::nullopt;
  const Parsed parsed = parse(argv, env);
  const Parsed again = parse(argv, env);
  check(parsed.index() == again.index());
  if (const auto* cli = std::get_if<Cli>(&parsed)) {
    check(*cli == std::get<Cli>(again));
    check(!(cli->json && cli->plain));
    const std::string_view name = command_name(cli->command);
    const std::string_view last = name.substr(name.rfind(' ') + 1);
    check(std::find(argv.begin(), argv.end(), last) != argv.end());
  } else {
    const auto& early = std::get<EarlyExit>(parsed);
    check(early == std::get<EarlyExit>(again));
    check(early.status == 0 || early.status == 2);
    check(early.status == 0 ? early.err.empty() && !early.out.empty() : early.out.empty() && !early.err.empty());
  }
  return 0;
}
