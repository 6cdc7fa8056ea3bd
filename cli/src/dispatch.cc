/*
 * Routes one parsed command to its operation. run answers version and open without a working
 * directory or vault. Every other command first resolves the vault from the --vault option and the
 * current directory, then runs through run_healing inside a handler that turns anything thrown
 * into an error. run_healing wraps the output in WatchedSink so it knows whether a reading command
 * has already printed. Only when it has not, and the failure is a damaged index, does it heal the
 * index and run the command once more.
 */
#include "dispatch.h"

#include <cerrno>
#include <climits>
#include <exception>
#include <new>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "cmd/favorites.h"
#include "cmd/folders.h"
#include "cmd/import.h"
#include "cmd/links.h"
#include "cmd/notes.h"
#include "cmd/render.h"
#include "cmd/search.h"
#include "cmd/stats.h"
#include "cmd/vault.h"
#include "cmd/watch.h"
#include "context.h"

namespace brenik::cli::dispatch {
namespace {

// Merges the lambdas below into one visitor for std::visit.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The buffer starts at PATH_MAX and doubles on ERANGE, so a longer working directory is still
// read. Any other errno fails as Io.
Result<std::string> working_directory() {
  std::string buf(PATH_MAX, '\0');
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return fail(BrenikError::io(errno));
    buf.resize(buf.size() * 2);
  }
  // getcwd writes a C string into the larger buffer; cutting at its NUL drops the unused tail.
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

Status print_version(output::Sink& out) {
  return output::write_json(out, nlohmann::json{{"binary", args::kVersion}, {"schema", 1}});
}

// One line per command: the operation it calls, with the context and its options.
Status run_command(const Context& ctx, const args::Command& command) {
  // std::visit needs a handler for every alternative, so a command added to args::Command does not
  // compile until it gets a line here.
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
          [&](const args::Search& a) { return cmd::search::search(ctx, a); },
          [&](const args::LinksBacklinks& a) { return cmd::links::backlinks(ctx, a); },
          [&](const args::LinksBroken& a) { return cmd::links::broken(ctx, a); },
          [&](const args::LinksOutgoing& a) { return cmd::links::outgoing(ctx, a); },
          [&](const args::Stats& a) { return cmd::stats::run(ctx, a); },
          [&](const args::FoldersList& a) { return cmd::folders::list(ctx, a); },
          [&](const args::FoldersCreate& a) { return cmd::folders::create(ctx, a); },
          [&](const args::FoldersRename& a) { return cmd::folders::rename(ctx, a); },
          [&](const args::FoldersDelete& a) { return cmd::folders::remove(ctx, a); },
          [&](const args::FavoritesList& a) { return cmd::favorites::list(ctx, a); },
          [&](const args::FavoritesAdd& a) { return cmd::favorites::add(ctx, a); },
          [&](const args::FavoritesRemove& a) { return cmd::favorites::remove(ctx, a); },
          [&](const args::Render& a) { return cmd::render::render(ctx, a); },
          [&](const args::Import& a) { return cmd::import::import(ctx, a); },
          [&](const args::Watch& a) { return cmd::watch::run(ctx, a); },
          // Answered by run() before any vault is looked for.
          [&](const args::Open& a) { return cmd::vault::open(ctx, a); },
          [&](const args::Version&) { return print_version(ctx.out); },
      },
      command);
}

// The commands that only read the index: rerun once when it turns out
// damaged before they printed anything.
bool reads_index(const args::Command& command) {
  // Commands that change notes are absent, so a damaged index never makes them run twice.
  return std::holds_alternative<args::Status>(command) || std::holds_alternative<args::List>(command) ||
         std::holds_alternative<args::Search>(command) || std::holds_alternative<args::LinksBacklinks>(command) ||
         std::holds_alternative<args::LinksBroken>(command) || std::holds_alternative<args::Stats>(command);
}

// Passes lines on and remembers whether any went out.
class WatchedSink : public output::Sink {
 public:
  explicit WatchedSink(output::Sink& inner) : inner_(inner) {}
  Status write(std::string_view text) override {
    // The flag is set before the inner write, so even a failed write counts as output and rules
    // out a rerun.
    wrote_ = true;
    return inner_.write(text);
  }
  bool wrote() const { return wrote_; }

 private:
  output::Sink& inner_;
  bool wrote_ = false;
};

// An index found damaged part-way through a reading command is set aside and
// rebuilt, and the command runs again on the new one.
Status run_healing(const Context& ctx, WatchedSink& sink, const args::Command& command) {
  Status done = run_command(ctx, command);
  // The first result stands when it succeeded, when the command is not a reader, when it already
  // printed (a rerun would repeat lines), or when the failure is not a damaged index.
  if (done || !reads_index(command) || sink.wrote() || !brenik::vault::is_damaged_index(done.error())) return done;
  auto healed = cmd::notes::heal_index(ctx, brenik::vault::IndexUse::Read, done.error());
  // When healing fails, its error is reported instead of the original one.
  if (!healed) return fail(healed.error());
  // The second run is not checked again, so there is at most one heal per invocation.
  return run_command(ctx, command);
}

}  // namespace

Status run(const args::Cli& cli, output::Sink& out) {
  if (std::holds_alternative<args::Version>(cli.command)) return print_version(out);
  if (const auto* open = std::get_if<args::Open>(&cli.command)) {
    // The context carries an empty vault; open must not rely on ctx.vault.
    return cmd::vault::open(Context{cli, out, {}}, *open);
  }
  auto cwd = working_directory();
  if (!cwd) return fail(cwd.error());
  auto vault = vault_ref::resolve(cli.vault, *cwd);
  if (!vault) return fail(vault.error());
  // No input may end the process with an uncaught exception: whatever a
  // command throws (memory exhausted, a library's own failure) is its error.
  try {
    // Every line the command prints passes through watched, which run_healing then inspects.
    WatchedSink watched(out);
    return run_healing(Context{cli, watched, std::move(*vault)}, watched, cli.command);
  } catch (const std::bad_alloc&) {
    // Becomes an Io error with ENOMEM, which code_for maps to exit status 4.
    return fail(BrenikError::io(ENOMEM));
  } catch (const std::exception& e) {
    // Any other library exception keeps only its message, as an Io error.
    return fail(BrenikError::io_message(e.what()));
  }
}

}  // namespace brenik::cli::dispatch
