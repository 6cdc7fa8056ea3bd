// The command line's whole argument model: one table of the global options
// and every subcommand with its arguments, value kinds and help texts, from
// which the parser, its help and the command names are all made; and the
// parse that turns argv into a Cli record or an early exit (help, version,
// argument error, missing subcommand).
//
// parse never prints and never ends the process: it returns the texts to
// print and the status, so the entry point, the tests and the fuzz target all
// drive it the same way. Each call builds its own parser; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brenik::cli::args {

inline constexpr std::string_view kVersion = "0.4.0";

// One record per subcommand; groups are flattened (`notes rename` is NotesRename).
struct Open {
  std::string path;
  bool operator==(const Open&) const = default;
};
struct Status {
  bool operator==(const Status&) const = default;
};
struct Version {
  bool operator==(const Version&) const = default;
};
struct List {
  std::optional<std::string> dir;
  bool operator==(const List&) const = default;
};
struct Read {
  std::string slug;
  bool operator==(const Read&) const = default;
};
struct Create {
  std::string slug;
  std::optional<std::string> title;
  std::optional<std::string> body_file;
  bool operator==(const Create&) const = default;
};
struct Save {
  std::string slug;
  std::optional<std::string> body_file;
  bool operator==(const Save&) const = default;
};
struct Delete {
  std::string slug;
  bool yes = false;
  bool operator==(const Delete&) const = default;
};
struct Search {
  std::string query;
  std::optional<std::uint64_t> limit;
  bool operator==(const Search&) const = default;
};
struct NotesRename {
  std::string slug;
  std::string title;
  bool operator==(const NotesRename&) const = default;
};
struct NotesDuplicate {
  std::string slug;
  bool operator==(const NotesDuplicate&) const = default;
};
struct NotesMove {
  std::string slug;
  std::string dest;
  bool operator==(const NotesMove&) const = default;
};
struct LinksBacklinks {
  std::string slug;
  bool operator==(const LinksBacklinks&) const = default;
};
struct LinksBroken {
  bool operator==(const LinksBroken&) const = default;
};
struct LinksOutgoing {
  std::string slug;
  bool operator==(const LinksOutgoing&) const = default;
};
struct FoldersList {
  std::optional<std::string> dir;
  bool operator==(const FoldersList&) const = default;
};
struct FoldersCreate {
  std::string path;
  bool operator==(const FoldersCreate&) const = default;
};
struct FoldersRename {
  std::string old_path;  // OLD
  std::string new_path;  // NEW
  bool operator==(const FoldersRename&) const = default;
};
struct FoldersDelete {
  std::string path;
  bool yes = false;
  bool operator==(const FoldersDelete&) const = default;
};
struct FavoritesList {
  bool operator==(const FavoritesList&) const = default;
};
struct FavoritesAdd {
  std::string slug;
  bool operator==(const FavoritesAdd&) const = default;
};
struct FavoritesRemove {
  std::string slug;
  bool operator==(const FavoritesRemove&) const = default;
};
struct Render {
  std::string slug;
  bool operator==(const Render&) const = default;
};
struct Import {
  std::string src;
  bool dry_run = false;
  bool force = false;
  bool fail_on_unsupported = false;
  bool operator==(const Import&) const = default;
};
struct Stats {
  bool tags = false;
  bool orphans = false;
  bool operator==(const Stats&) const = default;
};
struct Watch {
  std::optional<std::string> filter;
  bool initial = false;
  std::uint64_t initial_limit = 10000;
  bool operator==(const Watch&) const = default;
};
struct Reindex {
  bool operator==(const Reindex&) const = default;
};
struct Cover {
  std::string slug;
  bool operator==(const Cover&) const = default;
};

using Command = std::variant<Open, Status, Version, List, Read, Create, Save, Delete, Search,
                             NotesRename, NotesDuplicate, NotesMove, LinksBacklinks, LinksBroken,
                             LinksOutgoing, FoldersList, FoldersCreate, FoldersRename, FoldersDelete,
                             FavoritesList, FavoritesAdd, FavoritesRemove, Render, Import, Stats, Watch,
                             Reindex, Cover>;

struct Cli {
  std::optional<std::string> vault;  // --vault, else a non-empty BRENIK_VAULT
  bool json = false;
  bool plain = false;
  bool verbose = false;
  bool quiet = false;
  std::optional<std::uint64_t> timeout;
  Command command;
  bool operator==(const Cli&) const = default;
};

// What the parser prints itself and the status the process ends with:
// help and version on `out` with 0, argument errors on `err` with 2.
struct EarlyExit {
  int status = 0;
  std::string out;
  std::string err;
  bool operator==(const EarlyExit&) const = default;
};

using Parsed = std::variant<Cli, EarlyExit>;

// argv[0] is the program's own name and is not looked at. env_vault is the
// value of BRENIK_VAULT (nullopt when unset); an empty value is ignored.
Parsed parse(const std::vector<std::string>& argv, const std::optional<std::string>& env_vault);

// Decimal digits with at most one leading '+', at most 2^64-1; nullopt otherwise.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

// The subcommand's name as typed on the command line ("notes rename").
std::string_view command_name(const Command& command);

}  // namespace brenik::cli::args
