#include "dispatch.h"

#include <cerrno>
#include <climits>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "cmd/notes.h"
#include "cmd/vault.h"
#include "context.h"

namespace brenik::cli::dispatch {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

Result<std::string> working_directory() {
  std::string buf(PATH_MAX, '\0');
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return fail(BrenikError::io(errno));
    buf.resize(buf.size() * 2);
  }
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

Status print_version(output::Sink& out) {
  return output::write_json(out, nlohmann::json{{"binary", args::kVersion}, {"schema", 1}});
}

// Commands whose module has not been written yet.
Status not_built(const args::Command& command) {
  return fail(BrenikError::io_message(
      fmt::format("the command '{}' is not available in this build yet", args::command_name(command))));
}

// One line per command: the operation it calls, with the context and its options.
Status run_command(const Context& ctx, const args::Command& command) {
  return std::visit(
      Overloaded{
          [&](const args::Status&) { return cmd::vault::status(ctx); },
          [&](const args::Reindex&) { return cmd::vault::reindex(ctx); },
          [&](const args::List& a) { return cmd::notes::list(ctx, a); },
          [&](const args::Read& a) { return cmd::notes::read(ctx, a); },
          [&](const args::Create& a) { return cmd::notes::create(ctx, a); },
          [&](const args::Save& a) { return cmd::notes::save(ctx, a); },
          [&](const args::Delete& a) { return cmd::notes::remove(ctx, a); },
          [&](const args::Cover& a) { return cmd::notes::cover(ctx, a); },
          [&](const args::NotesRename& a) { return cmd::notes::rename_title(ctx, a); },
          [&](const args::NotesDuplicate& a) { return cmd::notes::duplicate(ctx, a); },
          [&](const args::NotesMove& a) { return cmd::notes::move_note(ctx, a); },
          [&](const auto&) { return not_built(command); },
      },
      command);
}

}  // namespace

Status run(const args::Cli& cli, output::Sink& out) {
  if (std::holds_alternative<args::Version>(cli.command)) return print_version(out);
  if (const auto* open = std::get_if<args::Open>(&cli.command)) {
    return cmd::vault::open(Context{cli, out, {}}, *open);
  }
  auto cwd = working_directory();
  if (!cwd) return fail(cwd.error());
  auto vault = vault_ref::resolve(cli.vault, *cwd);
  if (!vault) return fail(vault.error());
  return run_command(Context{cli, out, std::move(*vault)}, cli.command);
}

}  // namespace brenik::cli::dispatch
