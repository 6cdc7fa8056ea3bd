/*
 * Turns the argument vector into either a Cli (a Command plus the global settings) or an EarlyExit
 * holding an exit status and text. Every command, argument, help line and detail text comes from
 * one static table, command_table. Model mirrors that table as a tree of Nodes; each Node owns a
 * CLI11 subcommand, its help rows and a Values map binding argument names to the strings CLI11
 * fills. Model::parse first runs prepare to reject or reshape what CLI11 would misread, then runs
 * CLI11, then maps help, version and errors to early exits or calls the leaf's make().
 * command_name reads the same table to name each Command alternative.
 */
#include "args.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <limits>

#include "brenik/json.h"
#include "brenik/search_query.h"

namespace brenik::cli::args {

// Accepts an optional leading '+' followed by one or more ASCII digits and nothing else; an empty
// string or a lone '+' yields nullopt. The guard stops before value * 10 + digit can pass the
// 64-bit maximum. With value 1844674407370955161, a final 5 passes, because (max - 5) / 10 equals
// value, and it yields the maximum. A final 6 fails.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

namespace {

// Selects the check_value rule applied to an argument's value; flags take no value and get no
// check.
enum class Kind { Text, Path, Unsigned, Query };

const char* const kHelpAbout = "Print this message or the help of the given subcommand(s)";

// Follows CLI11's validator convention: an empty string accepts the value, and any other string is
// the error message shown. A Query value must be valid UTF-8 and must leave a non-empty
// forgiving_query result, so it is rejected at parse time before any command runs.
std::string check_value(Kind kind, const std::string& value) {
  switch (kind) {
    case Kind::Text:
      return is_valid_utf8(value) ? "" : "invalid UTF-8 in value";
    case Kind::Path:
      return value.empty() ? "a path may not be empty" : "";
    case Kind::Unsigned:
      return parse_unsigned(value) ? ""
                                   : "'" + value + "' is not a decimal number from 0 to 18446744073709551615";
    case Kind::Query:
      // A query without a single letter or number can match nothing.
      if (!is_valid_utf8(value)) return "invalid UTF-8 in value";
      return forgiving_query(value).empty() ? "the query holds no word to search for" : "";
  }
  return "";
}

// "--body-file" -> "BODY_FILE".
std::string value_name(std::string_view long_name) {
  std::string out;
  // substr(2) drops the leading "--", so only long names fit. Only ASCII lowercase letters are
  // uppercased, and every '-' becomes '_'.
  for (char c : long_name.substr(2)) {
    out += c == '-' ? '_' : static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  return out;
}

std::string fmt_angle(std::string_view name) { return "<" + std::string(name) + ">"; }

// "-v, --verbose", "    --vault <VAULT>": long names line up whether or not a short one exists.
std::string fmt_option(std::string_view short_name, std::string_view long_name, std::string_view value) {
  // Four spaces match the width of a short name plus ", ", which keeps the long names in one
  // column.
  std::string out = short_name.empty() ? "    " : std::string(short_name) + ", ";
  out += long_name;
  if (!value.empty()) out += " " + fmt_angle(value);
  return out;
}

std::string fmt_version() { return "brenik " + std::string(kVersion); }

// Edits (insert, delete, replace, swap two neighbours) that turn a into b:
// "lsit" is one from "list", "renam" one from "rename".
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // d[i][j] holds the distance between the first i bytes of a and the first j bytes of b; the
  // first row and column count pure insertions or deletions. Bytes are compared, so a multibyte
  // UTF-8 character can count as several edits.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Swapping two neighbouring bytes costs one. For "lsit" and "list", d[3][3] takes d[1][1] +
      // 1 = 1 because "si" and "is" are a swap, and the equal final 't' keeps the total at 1.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// One line of a help listing: the left column and its description.
struct HelpRow {
  std::string left;
  std::string about;
};

// ---- The command table: every command, argument and option once. ----

enum class Role { Positional, Option, RequiredOption, Flag };

// One argument as the table writes it; declare_args turns it into a CLI11 option, a help row and a
// Values slot. A flag's name is either a long name alone or exactly a two-character short name, a
// comma and the long name, because declare_args splits it at those fixed offsets.
struct ArgSpec {
  Role role;
  const char* name;  // "SLUG"; "--title"; "-v,--verbose"
  Kind kind = Kind::Text;
  const char* help = "";
  const char* default_text = nullptr;  // shown in help, used when not given
};

ArgSpec positional(const char* name, Kind kind, const char* help) { return {Role::Positional, name, kind, help}; }
ArgSpec option(const char* name, Kind kind, const char* help) { return {Role::Option, name, kind, help}; }
ArgSpec required_option(const char* name, Kind kind, const char* help) {
  return {Role::RequiredOption, name, kind, help};
}
// kind is never used for flags, since declare_args attaches no validator to them.
ArgSpec flag(const char* names, const char* help) { return {Role::Flag, names, Kind::Text, help}; }

// What a parse gave each argument of one command, by name.
class Values {
 public:
  // def points into the static command table. text points at the string CLI11 writes the value
  // into; it is null for flags, so only given() applies to a flag.
  struct Slot {
    const ArgSpec* def;
    CLI::Option* option;
    const std::string* text;
  };
  void add(Slot slot) { slots_.push_back(slot); }
  // count() is the number of times CLI11 saw the argument; after a successful parse, a positional
  // or required option has a count of at least one.
  bool given(std::string_view name) const { return find(name).option->count() > 0; }
  const std::string& text(std::string_view name) const { return *find(name).text; }
  std::optional<std::string> optional(std::string_view name) const {
    return given(name) ? std::optional<std::string>(text(name)) : std::nullopt;
  }
  // Returns nullopt when the option is absent. Every option read this way is of Kind::Unsigned, so
  // a given value has already passed the same parse in check_value.
  std::optional<std::uint64_t> number(std::string_view name) const {
    return given(name) ? parse_unsigned(text(name)) : std::nullopt;
  }

 private:
  // Matches the exact table spelling, so a flag with a short name is looked up as "-v,--verbose",
  // not "--verbose". The comparison goes through string_view, so it compares contents, not
  // pointers.
  const Slot& find(std::string_view name) const {
    for (const Slot& s : slots_) {
      if (s.def->name == name) return s;
    }
    std::abort();  // a make() naming an argument its command does not declare
  }
  std::vector<Slot> slots_;
};

// A leaf has make set and no children; a group has children, a null make and no args of its own.
// Model::declare tells the two apart by make alone.
struct CommandSpec {
  const char* name;
  const char* about;
  std::vector<ArgSpec> args;
  Command (*make)(const Values&) = nullptr;  // leaves
  std::vector<CommandSpec> children = {};    // groups
  std::size_t variant = std::variant_npos;   // leaves: the Command alternative make() returns
  // What the one-line about text leaves out, closing the command's help:
  // what it reads, what it prints (each record's keys in braces, in the order
  // printed) and its exit statuses.
  const char* details = "";
};

// Records Command(T{}).index(), so the entry knows which variant alternative its make() builds.
// collect_names uses that index to place the command's name, and T must be default-constructible.
template <class T>
CommandSpec leaf(const char* name, const char* about, std::vector<ArgSpec> args, Command (*make)(const Values&),
                 const char* details) {
  return CommandSpec{name, about, std::move(args), make, {}, Command(T{}).index(), details};
}
// variant keeps its default variant_npos; nothing reads it for a group.
CommandSpec group(const char* name, const char* about, std::vector<CommandSpec> children) {
  return CommandSpec{name, about, {}, nullptr, std::move(children)};
}

// The close of `brenik help`: how results, errors and the index behave, and
// every exit status.
constexpr const char* kRootDetails = R"(Results are JSON lines on standard output (plain text for render); a failure is one
JSON line on standard error, {error, message, code} ("error: MESSAGE" with --plain).
--json, --verbose and --timeout are accepted and change nothing: results are always JSON,
the index waits 15 s for a busy writer. --plain changes only the error report; --quiet
only leaves out search's plain-words warning and open's reindex hint.

A note is an HTML file of the vault, named by its slug: its path in the vault, with or
without .html (ideas/plan). Link notes and give tags in a body: see brenik help create.

The index: list, search, status, stats and links backlinks/broken read .brenik/index.db
as the desktop program or brenik reindex last left it; no command walks the vault to
find what changed. Run brenik reindex after notes were added, changed or removed by
other programs while the desktop program was closed, and after brenik open of a folder
that already holds notes. read, render, cover, links outgoing and watch read the files.

Exit status:
  0  success, and help or version
  1  invalid_vault: no vault found, a missing vault folder, a path outside the vault,
     delete without --yes
  2  not_found: no such note or folder; also every argument error (unknown command or
     option, missing or bad value)
  3  already_exists: the note or folder exists, save without a body; also db_error
     "database is locked" (another program held the index too long: try again)
  4  io_error: a file could not be read or written; also every other db_error
  5  parse_error: settings.json or a value that cannot be read as JSON; watch could
     not start
)";

// The string is static because the ArgSpec keeps only its c_str() pointer inside the static table,
// so the pointer must stay valid for the program's life. It also keeps the default shown in help
// equal to Watch's own.
const std::string& default_initial_limit() {
  // Formatted once, the first time the table is built.
  static const std::string text = std::to_string(Watch{}.initial_limit);
  return text;
}

// The root: the global options, accepted at every level, and the commands
// in the order help lists them.
const CommandSpec& command_table() {
  // Built on the first call and kept until exit, because Nodes and Values hold pointers to its
  // CommandSpecs and ArgSpecs. The order of children is the order of the help listings and of the
  // tree CLI11 sees. Capture-free lambdas convert to the plain function pointer that make expects.
  static const CommandSpec root{
      "brenik",
      "Brenik vault CLI",
      {
          option("--vault", Kind::Path, "Path to a Brenik vault (directory containing .brenik/index.db)"),
          flag("--json", "Output format (json is default)"),
          flag("--plain", "Report errors as a plain line instead of JSON"),
          flag("-v,--verbose", "Enable debug logging to stderr"),
          flag("-q,--quiet", "Errors only on stderr"),
          option("--timeout", Kind::Unsigned, "Busy-timeout override in milliseconds (default 15000)"),
      },
      nullptr,
      {
          leaf<Open>("open", "Set the default vault (writes to shared settings.json)",
                     {positional("PATH", Kind::Path, "An existing folder; its .brenik folder is created")},
                     [](const Values& v) -> Command { return Open{v.text("PATH")}; },
              R"(Reads: PATH, an existing folder (symbolic links resolved); creates PATH/.brenik, no
index and no note. When the folder already holds notes but no index of them, one line
on standard error says how many and that brenik reindex indexes them.
Prints: {ok, vault} (the folder's canonical path).
Exit status: 0; 4 when PATH does not exist or is no folder; 5 when settings.json is
no JSON object.
)"),
          leaf<Status>("status", "Show current vault, note count, and schema version", {},
                       [](const Values&) -> Command { return Status{}; },
              R"(Reads the index: notes counts what it holds, not the files (see brenik help reindex).
Prints: {binary, notes, schema, source, vault}; source is Flag, Env, UpwardWalk or
SharedSettings.
Exit status: 0; 1 when no vault is found.
)"),
          leaf<Version>("version", "Print binary and schema version", {},
                        [](const Values&) -> Command { return Version{}; },
              R"(Prints: {binary, schema}. Needs no vault.
Exit status: 0.
)"),
          leaf<List>("list", "List all notes in the vault",
                     {option("--dir", Kind::Text, "Only list notes under this subdirectory")},
                     [](const Values& v) -> Command { return List{v.optional("--dir")}; },
              R"(Reads the index (see brenik help reindex), newest modified first. --dir is a plain
prefix of the path: ideas also lists ideas-old.html, ideas/ only that folder's notes.
Prints one line per note: {path, slug, title, created, modified, tags}; nothing when
there is none.
Exit status: 0; 1 when no vault is found.
)"),
          leaf<Read>("read", "Read a note by slug (bare name, path, or filename)",
                     {positional("SLUG", Kind::Text, "The note: its path in the vault, with or without .html")},
                     [](const Values& v) -> Command { return Read{v.text("SLUG")}; },
              R"(Reads the note's file, not the index.
Prints: {slug, path, title, meta, body_html, links}, where meta is
{version, title, created, modified, tags, extra} and each of links is {target}.
Exit status: 0; 1 when the slug leads outside the vault; 2 when there is no such note;
4 when the file cannot be read or is not UTF-8.
)"),
          leaf<Create>(
              "create", "Create a new note. Body comes from stdin if piped, else --body-file, else empty",
              {positional("SLUG", Kind::Text, "Path of the new note (ideas/plan); missing folders are made"),
               option("--title", Kind::Text, "The note's title [default: its path without .html]"),
               option("--body-file", Kind::Path, "Read the body HTML from this file (then standard input is not read)")},
              [](const Values& v) -> Command {
                // optional() gives nullopt for an absent option and a string, possibly empty, for
                // a given one, so "--title=" stays distinct from no title at all.
                return Create{v.text("SLUG"), v.optional("--title"), v.optional("--body-file")};
              },
              R"(Body, in this order: the file of --body-file when given (standard input is then not
read); else standard input when it is not a terminal; else the empty body. The body
is HTML, kept as written.
Links: <brenik-link target="ideas/plan">Plan</brenik-link> in the body links to the
note ideas/plan (its slug: the path without .html); [[plan]] stays plain text.
Tags: <meta name="brenik:tags" content="alpha,beta"> in the body; there is no --tags.
Prints: {ok, path, slug}.
Exit status: 0; 1 when the slug leads outside the vault; 3 when the note exists;
4 when the body file cannot be read or is not UTF-8.
)"),
          leaf<Save>("save",
                     "Save (overwrite) a note's body from stdin or --body-file. Preserves title, created, tags, and "
                     "extra metadata; refreshes modified",
                     {positional("SLUG", Kind::Text, "The note to overwrite"),
                      option("--body-file", Kind::Path,
                             "Read the new body HTML from this file (then standard input is not read)")},
                     [](const Values& v) -> Command { return Save{v.text("SLUG"), v.optional("--body-file")}; },
              R"(Body, in this order: the file of --body-file when given (it may be empty; standard
input is then not read); else standard input when it is not a terminal (it may not be
empty). With neither, save fails with already_exists "save requires stdin or
--body-file" (status 3). The note's title, created time, tags and other brenik: meta
stay; links and tags are written in the body as for create (brenik help create), and
a brenik:tags meta in the body gives the note its tags.
Prints: {modified, ok, path, slug}.
Exit status: 0; 2 when there is no such note; 3 without a body; 4 when the body file
cannot be read or is not UTF-8.
)"),
          leaf<Delete>(
              "delete", "Delete a note (file + index). Requires --yes for now",
              {positional("SLUG", Kind::Text, "The note to delete"),
               flag("--yes", "Confirm: delete the note's file and its index entry (links to it stay)")},
              [](const Values& v) -> Command { return Delete{v.text("SLUG"), v.given("--yes")}; },
              R"(Without --yes nothing is deleted: invalid_vault "refusing to delete without --yes"
(status 1), whether or not the note exists. Links to the note stay, broken.
Prints: {ok, slug}.
Exit status: 0; 1 without --yes; 2 when there is no such note.
)"),
          leaf<Search>("search", "Full-text search via FTS5. Emits NDJSON with highlighted snippets",
                       {positional("QUERY", Kind::Query,
                                   "FTS5 syntax (words, \"a phrase\", pre*, AND, OR, NOT); other text is searched "
                                   "as plain words"),
                        option("--limit", Kind::Unsigned, "Print at most this many hits [at most 50 in any case]")},
                       [](const Values& v) -> Command { return Search{v.text("QUERY"), v.number("--limit")}; },
              R"(Reads the index (see brenik help reindex). Text that is no full-text query syntax
(C++, don't, e-mail) is searched as plain words, the last also as a prefix, hits of
the literal text first, with one warning line on standard error.
Words are looked up as the index splits text: at spaces and punctuation. Text written
without spaces (Chinese, Japanese, Thai) is found only where spaces surround the word,
and emoji are no words.
Prints one line per hit, best first, at most 50: {slug, title, path, snippet}; the
snippet marks matches as <mark>...</mark>.
Exit status: 0, also with no hit; 2 when the query holds no word.
)"),
          group("notes", "Rarely-used note ops grouped for discoverability",
                {
                    leaf<NotesRename>("rename", "Change a note's title; its file keeps its name",
                                      {positional("SLUG", Kind::Text, "The note to retitle"),
                                       required_option("--title", Kind::Text, "The new title")},
                                      [](const Values& v) -> Command {
                                        // --title is a required option, so any parse that reaches
                                        // make() has it, and text() holds its value.
                                        return NotesRename{v.text("SLUG"), v.text("--title")};
                                      },
              R"(Prints: {ok, slug, title}.
Exit status: 0; 2 when there is no such note.
)"),
                    leaf<NotesDuplicate>("duplicate", "Copy a note to <SLUG>-copy beside it",
                                         {positional("SLUG", Kind::Text, "The note to copy")},
                                         [](const Values& v) -> Command { return NotesDuplicate{v.text("SLUG")}; },
              R"(Prints: {ok, path, slug} of the copy.
Exit status: 0; 2 when there is no such note; 3 when the copy's name is taken.
)"),
                    leaf<NotesMove>(
                        "move", "Move or rename a note's file; links to it keep naming the old path",
                        {positional("SLUG", Kind::Text, "The note to move"),
                         positional("DEST", Kind::Text, "Its new path in the vault; missing folders are made")},
                        [](const Values& v) -> Command { return NotesMove{v.text("SLUG"), v.text("DEST")}; },
              R"(Prints: {ok, path, slug} of the moved note.
Exit status: 0; 2 when there is no such note; 3 when DEST exists.
)"),
                }),
          group("links", "Link queries",
                {
                    leaf<LinksBacklinks>("backlinks", "List the notes that link to a note",
                                         {positional("SLUG", Kind::Text, "The note linked to")},
                                         [](const Values& v) -> Command { return LinksBacklinks{v.text("SLUG")}; },
              R"(Reads the index. A link counts whether its target is written with or without .html.
Prints one line per linking note: {source}; nothing when none links to it.
Exit status: 0.
)"),
                    leaf<LinksBroken>("broken", "List links whose target is no note of the vault", {},
                                      [](const Values&) -> Command { return LinksBroken{}; },
              R"(Reads the index.
Prints one line per link to no note: {source, target}.
Exit status: 0.
)"),
                    leaf<LinksOutgoing>("outgoing", "List the links a note holds",
                                        {positional("SLUG", Kind::Text, "The note whose links to list")},
                                        [](const Values& v) -> Command { return LinksOutgoing{v.text("SLUG")}; },
              R"(Reads the note's file, in document order, repeats included.
Prints one line per link: {target}.
Exit status: 0; 2 when there is no such note.
)"),
                }),
          group("folders", "Folder operations",
                {
                    leaf<FoldersList>(
                        "list", "List the folders and notes directly in the vault or in one folder",
                        {option("--dir", Kind::Text, "The folder to list [default: the vault itself]")},
                        [](const Values& v) -> Command { return FoldersList{v.optional("--dir")}; },
              R"(Lists in the file system's order; names beginning with "." and files not ending in
.html are left out.
Prints one line per entry: {name, kind, path}; kind is dir or file.
Exit status: 0; 2 when the folder does not exist.
)"),
                    leaf<FoldersCreate>("create", "Create a folder and any missing parents",
                                        {positional("PATH", Kind::Text, "The folder's path in the vault")},
                                        [](const Values& v) -> Command { return FoldersCreate{v.text("PATH")}; },
              R"(Prints: {ok, path}.
Exit status: 0; 3 when something exists at PATH.
)"),
                    leaf<FoldersRename>(
                        "rename", "Rename or move a folder with its notes; links to them keep naming the old paths",
                        {positional("OLD", Kind::Text, "The folder's path now"),
                         positional("NEW", Kind::Text, "Its new path in the vault")},
                        [](const Values& v) -> Command { return FoldersRename{v.text("OLD"), v.text("NEW")}; },
              R"(NEW is a whole path in the vault; missing folders on its way are made. A folder
cannot move into itself.
Prints: {from, ok, to}.
Exit status: 0; 2 when OLD does not exist; 3 when NEW exists; 4 when the move fails.
)"),
                    leaf<FoldersDelete>(
                        "delete", "Delete a folder with everything in it: its notes, other files and folders",
                        {positional("PATH", Kind::Text, "The folder to delete"),
                         flag("--yes", "Confirm: delete the folder and every note and file inside it")},
                        [](const Values& v) -> Command { return FoldersDelete{v.text("PATH"), v.given("--yes")}; },
              R"(Without --yes nothing is deleted (status 1).
Prints: {ok, path}.
Exit status: 0; 1 without --yes; 2 when the folder does not exist; 4 when PATH is a
file.
)"),
                }),
          group("favorites", "Favorites (per-vault, stored in shared settings.json)",
                {
                    leaf<FavoritesList>("list", "List this vault's favourite notes", {},
                                        [](const Values&) -> Command { return FavoritesList{}; },
              R"(Prints one line per favourite of this vault: {slug}.
Exit status: 0.
)"),
                    leaf<FavoritesAdd>("add", "Star a note (once, however it is spelled)",
                                       {positional("SLUG", Kind::Text, "The note to star")},
                                       [](const Values& v) -> Command { return FavoritesAdd{v.text("SLUG")}; },
              R"(Stores the slug as typed, once.
Prints: {ok}.
Exit status: 0; 5 when settings.json is no JSON object.
)"),
                    leaf<FavoritesRemove>("remove", "Unstar a note",
                                          {positional("SLUG", Kind::Text, "The note to unstar")},
                                          [](const Values& v) -> Command { return FavoritesRemove{v.text("SLUG")}; },
              R"(Prints: {ok}, also when the slug was not stored.
Exit status: 0; 5 when settings.json is no JSON object.
)"),
                }),
          leaf<Render>("render", "Render a note as plain text for LLM context windows",
                       {positional("SLUG", Kind::Text, "The note to render")},
                       [](const Values& v) -> Command { return Render{v.text("SLUG")}; },
              R"(Reads the note's file, not the index. Prints plain text, not JSON: "# TITLE", a
"Tags: a, b" line when it has tags, an empty line, then the body with its marks
(**bold**, *italic*, [text](href), [[target]], ![alt](src), lists, code fences).
Control characters of the note are shown as \x1b-style escapes.
Exit status: 0; 2 when there is no such note; 4 when the file cannot be read.
)"),
          leaf<Import>(
              "import", "Import a directory of markdown files into this vault",
              {positional("SRC", Kind::Path, "Folder of .md files, read with its subfolders"),
               flag("--dry-run", "Print what would be written; write nothing"),
               flag("--force", "Overwrite notes that already exist (else they are skipped)"),
               flag("--fail-on-unsupported", "Stop with an error at the first embed (![[...]]) instead of a warning")},
              [](const Values& v) -> Command {
                // Each flag becomes a bool through given(). None takes a value: prepare rejects
                // "--force=yes" and the like.
                return Import{v.text("SRC"), v.given("--dry-run"), v.given("--force"), v.given("--fail-on-unsupported")};
              },
              R"(Reads every .md file below SRC (hidden folders included) and writes notes at the same
paths with .html; an existing note is skipped unless --force.
Prints one line per file: {source, target, status, warnings}; status is created or
skipped.
Exit status: 0; 4 when SRC cannot be read; 5 with --fail-on-unsupported at an embed.
)"),
          leaf<Stats>("stats", "Vault statistics",
                      {flag("--tags", "Count the notes of each tag instead"),
                       flag("--orphans", "List the notes with no links in or out instead")},
                      [](const Values& v) -> Command { return Stats{v.given("--tags"), v.given("--orphans")}; },
              R"(Reads the index. With --tags, --orphans is ignored.
Prints {broken, links, notes, tags}; with --tags one line per tag, most used first:
{tag, count}; with --orphans one line per note no link leads to or from: {slug, path}.
Exit status: 0.
)"),
          leaf<Watch>(
              "watch", "Emit NDJSON file events as they happen",
              {option("--filter", Kind::Text, "Optional substring/prefix filter on relative path (MVP glob)"),
               flag("--initial", "Emit a \"created\" event for every existing note before live watch starts"),
               ArgSpec{Role::Option, "--initial-limit", Kind::Unsigned,
                       "Cap on the initial snapshot size. 0 disables the cap", default_initial_limit().c_str()}},
              [](const Values& v) -> Command {
                // Without --initial-limit the default Watch value is used, the same number
                // default_initial_limit shows in help. number() never sees CLI11's default_str
                // because it asks given() first.
                return Watch{v.optional("--filter"), v.given("--initial"),
                             v.number("--initial-limit").value_or(Watch{}.initial_limit)};
              },
              R"(Reads the files, not the index, until stopped. --filter is a plain substring of the
path (case-sensitive; leading ** and / are dropped; * is no wildcard).
Prints with --initial one line per existing note, {event, slug, path, at} with event
created, then {at, event} with event snapshot_complete; then one line per change:
{event, slug, path, at} with event modified or removed (a new note is modified).
Exit status: runs until stopped; 5 when watching cannot start.
)"),
          leaf<Reindex>("reindex", "Rebuild the FTS5 index from HTML files on disk", {},
                        [](const Values&) -> Command { return Reindex{}; },
              R"(Reads every .html file of the vault and rebuilds the index from them: run it after
other programs added, changed or removed notes while the desktop program was closed,
and after brenik open of a folder that already holds notes.
Prints: {notes, ok}.
Exit status: 0; 3 when another program holds the index.
)"),
          leaf<Cover>("cover", "Print the derived cover (accent, cover_image, subtitle) for a slug",
                      {positional("SLUG", Kind::Text, "The note")},
                      [](const Values& v) -> Command { return Cover{v.text("SLUG")}; },
              R"(Reads the note's file, not the index.
Prints: {accent, cover_image, subtitle}, each null when the note has none.
Exit status: 0; 2 when there is no such note.
)"),
      },
  };
  return root;
}

// ---- The parser and its help, made from the table. ----

// One level of the command tree: the root, a group or a leaf command.
struct Node {
  // Owned by CLI11's app tree; the Node only refers to it.
  CLI::App* app = nullptr;
  Node* parent = nullptr;
  const CommandSpec* def = nullptr;  // none for `help`
  std::string about;
  std::vector<HelpRow> arguments;
  std::vector<HelpRow> options;
  std::string usage_extra;  // required options and positionals, as usage shows them
  std::vector<Node*> children;
  bool needs_subcommand = false;                      // root and groups
  bool is_help = false;                               // the `help` subcommand of its parent
  const std::vector<std::string>* topics = nullptr;  // is_help: the names typed after `help`
  // Binds this level's argument names to their CLI11 options and strings; the root's slots hold
  // the global options.
  Values values;
};

// Builds the CLI11 app and the Node tree from command_table in its constructor and then serves a
// parse. The addresses it hands to CLI11 and keeps in Nodes point into its own members, so a Model
// must stay where it was built while in use.
class Model {
 public:
  Model() {
    root_.app = &app_;
    root_.def = &command_table();
    root_.about = root_.def->about;
    root_.needs_subcommand = true;
    // Inherited by every subcommand created afterwards: global options are
    // accepted at any depth, and each level takes at most one subcommand.
    app_.set_help_flag("-h,--help", "Print help");
    app_.fallthrough();
    app_.require_subcommand(0, 1);
    declare_args(&root_);
    // --json and --plain exclude each other, so giving both is an argument error whichever comes
    // first.
    app_.get_option("--json")->excludes(app_.get_option("--plain"));
    app_.get_option("--plain")->excludes(app_.get_option("--json"));
    // Declared after declare_args, so the version flag gets no row in global_rows_. help_text adds
    // its row to the root listing only, and prepare refuses -V and --version below the root.
    app_.set_version_flag("-V,--version", fmt_version(), "Print version");
    // Global rows close every level's option listing.
    global_rows_ = std::move(root_.options);
    // A moved-from vector is left in an unspecified state. Clearing it keeps the global rows out
    // of the root's own rows, where help_text would otherwise list them twice.
    root_.options.clear();
    for (const CommandSpec& child : root_.def->children) declare(&root_, child);
    // The help subcommand is added after the table's commands, so it is listed last.
    add_help_command(&root_);
  }

  Parsed parse(const std::vector<std::string>& argv, const std::optional<std::string>& env_vault);

 private:
  Node* command(Node* parent, const char* name, const char* about);
  void declare(Node* parent, const CommandSpec& def);
  void declare_args(Node* node);
  void add_help_command(Node* parent);

  std::string help_text(const Node* node) const;
  std::string usage(const Node* node) const;
  std::string path_of(const Node* node) const;
  std::string error_text(const Node* node, std::string_view message) const;
  std::string unknown_command(const Node* node, const std::string& word) const;
  const Node* deepest_parsed() const;
  const CLI::Option* find_option(const Node* node, const std::string& name) const;
  std::optional<EarlyExit> prepare(const std::vector<std::string>& argv, std::vector<std::string>& words,
                                   std::optional<EarlyExit>& unknown) const;
  const Node* node_of(const CLI::App* app) const;

  CLI::App app_{"Brenik vault CLI", "brenik"};
  Node root_;
  // These are deques, not vectors, because emplace_back on a deque leaves earlier elements in
  // place. That keeps Node pointers, and the strings and lists CLI11 writes into by reference,
  // valid as more are added.
  std::deque<Node> nodes_;
  std::deque<std::string> strings_;
  std::deque<std::vector<std::string>> lists_;
  // The root's option rows, appended to every level's Options listing.
  std::vector<HelpRow> global_rows_;
};

// Creates a Node for a new CLI11 subcommand of parent and links the two both ways; the help text
// about the Node is the table's about text.
Node* Model::command(Node* parent, const char* name, const char* about) {
  Node& node = nodes_.emplace_back();
  node.app = parent->app->add_subcommand(name, about);
  node.parent = parent;
  node.about = about;
  parent->children.push_back(&node);
  return &node;
}

void Model::declare(Node* parent, const CommandSpec& def) {
  Node* node = command(parent, def.name, def.about);
  node->def = &def;
  declare_args(node);
  // A leaf ends here. A group takes at most one subcommand, declares its children recursively and
  // gets its own help subcommand last.
  if (def.make != nullptr) return;
  node->needs_subcommand = true;
  node->app->require_subcommand(0, 1);
  for (const CommandSpec& child : def.children) declare(node, child);
  add_help_command(node);
}

void Model::declare_args(Node* node) {
  std::string required_usage;
  for (const ArgSpec& arg : node->def->args) {
    const Kind kind = arg.kind;
    // The validator captures only the kind, so every argument's check comes from check_value.
    auto check = CLI::Validator([kind](std::string& v) { return check_value(kind, v); }, "");
    if (arg.role == Role::Flag) {
      const std::string description = arg.help;  // an lvalue: a plain pointer would be taken as the flag's variable
      CLI::Option* opt = node->app->add_flag(arg.name, description);
      std::string_view names = arg.name;
      std::string short_name;
      // Splits "-v,--verbose" into the short name "-v" and the long name "--verbose" by removing
      // the two-character short name and then the comma.
      if (names.substr(0, 2) != "--") {
        short_name = std::string(names.substr(0, 2));
        names.remove_prefix(3);
      }
      node->options.push_back({fmt_option(short_name, names, ""), arg.help});
      // A flag keeps no string; only its option count is read.
      node->values.add({&arg, opt, nullptr});
      continue;
    }
    // Each valued argument gets one string in strings_, so the reference CLI11 writes into
    // outlives this call.
    std::string& slot = strings_.emplace_back();
    if (arg.role == Role::Positional) {
      // Positionals are always required and appear as <NAME> both under Arguments and in usage.
      CLI::Option* opt = node->app->add_option(arg.name, slot)->required();
      opt->check(check);
      node->arguments.push_back({fmt_angle(arg.name), arg.help});
      node->usage_extra += " " + fmt_angle(arg.name);
      node->values.add({&arg, opt, &slot});
      continue;
    }
    CLI::Option* opt = node->app->add_option(arg.name, slot, arg.help);
    opt->check(check);
    const std::string value = value_name(arg.name);
    // Both the CLI11 type name and the help row show the value as the uppercased long name, as in
    // --body-file <BODY_FILE>.
    opt->type_name(value);
    std::string about = arg.help;
    if (arg.default_text != nullptr) {
      opt->default_str(arg.default_text);
      about += " [default: " + std::string(arg.default_text) + "]";
    }
    if (arg.role == Role::RequiredOption) {
      opt->required();
      // For notes rename this builds " --title <TITLE>", which is then placed before the
      // positional part to give " --title <TITLE> <SLUG>".
      required_usage += " " + std::string(arg.name) + " " + fmt_angle(value);
    }
    node->options.push_back({fmt_option("", arg.name, value), about});
    node->values.add({&arg, opt, &slot});
  }
  // Usage shows required options before the positionals.
  node->usage_extra = required_usage + node->usage_extra;
}

// Every root and group gets a help subcommand. It collects the words after it into a list kept in
// lists_, and Model::parse resolves them against the command tree only after parsing.
void Model::add_help_command(Node* parent) {
  Node* node = command(parent, "help", kHelpAbout);
  node->is_help = true;
  auto& topics = lists_.emplace_back();
  CLI::Option* opt = node->app->add_option("COMMAND", topics);
  // Topics are checked only for UTF-8 here; parse reports an unknown topic through
  // unknown_command, suggestion included.
  opt->check(CLI::Validator([](std::string& v) { return check_value(Kind::Text, v); }, ""));
  node->topics = &topics;
  node->arguments.push_back({"[COMMAND]...", "Print help for the subcommand(s)"});
  node->usage_extra = " [COMMAND]...";
}

// Walks up from node to the root, prepending each level's name, and names the root "brenik";
// rename under notes gives "brenik notes rename".
std::string Model::path_of(const Node* node) const {
  std::string path;
  for (const Node* n = node; n != &root_; n = n->parent) path = " " + n->app->get_name() + path;
  return "brenik" + path;
}

// A level with children ends with " <COMMAND>", as in "Usage: brenik notes [OPTIONS] <COMMAND>". A
// leaf ends with its required options and positionals, and a help subcommand ends with "
// [COMMAND]...".
std::string Model::usage(const Node* node) const {
  std::string out = "Usage: " + path_of(node) + " [OPTIONS]" + node->usage_extra;
  if (!node->children.empty()) out += " <COMMAND>";
  return out;
}

// Starts every description two spaces past the widest left column. With the left columns "--dir
// <DIR>" (11 characters) and "-h, --help" (10), the second row gets three spaces before its text.
// A row with no description prints its left column alone.
std::string rows_text(const std::vector<HelpRow>& rows) {
  std::size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.left.size());
  std::string out;
  for (const auto& r : rows) {
    out += "  " + r.left;
    if (!r.about.empty()) out += std::string(width - r.left.size() + 2, ' ') + r.about;
    out += "\n";
  }
  return out;
}

// Assembles the about text, the usage, and then the Commands, Arguments and Options sections.
// Commands and Arguments appear only when non-empty; Options always holds at least the help row.
// The options are the level's own, then the global rows, then help, plus version at the root. The
// closing details come from kRootDetails at the root and from the table entry elsewhere; help
// subcommands, whose def is null, get none.
std::string Model::help_text(const Node* node) const {
  std::string out;
  if (!node->about.empty()) out += node->about + "\n\n";
  out += usage(node) + "\n";
  if (!node->children.empty()) {
    std::vector<HelpRow> commands;
    for (const Node* c : node->children) commands.push_back({c->app->get_name(), c->about});
    out += "\nCommands:\n" + rows_text(commands);
  }
  if (!node->arguments.empty()) out += "\nArguments:\n" + rows_text(node->arguments);
  std::vector<HelpRow> options = node->options;
  options.insert(options.end(), global_rows_.begin(), global_rows_.end());
  options.push_back({"-h, --help", "Print help"});
  if (node == &root_) options.push_back({"-V, --version", "Print version"});
  out += "\nOptions:\n" + rows_text(options);
  const char* details = node == &root_ ? kRootDetails : node->def != nullptr ? node->def->details : "";
  if (*details != '\0') out += "\n" + std::string(details);
  return out;
}

// Every argument error takes this shape: the message, the usage of the level reached, and a
// pointer to --help.
std::string Model::error_text(const Node* node, std::string_view message) const {
  return "error: " + std::string(message) + "\n\n" + usage(node) + "\n\nFor more information, try '--help'.\n";
}

// The error of a word where one of node's subcommands belongs, with the
// nearest subcommand when one is a slip of the keys away.
std::string Model::unknown_command(const Node* node, const std::string& word) const {
  std::string message = "unrecognized subcommand '" + word + "'";
  if (word.size() < 64) {  // a word that long is no typo of a command name
    // Words of up to four characters allow one edit; longer words allow two. best_distance starts
    // one past the allowance, so only closer children qualify, and the strict comparison keeps the
    // earliest in table order on a tie. "lsit" is one edit from "list" and gets "did you mean
    // 'list'?".
    const std::size_t allowed = word.size() <= 4 ? 1 : 2;
    const Node* best = nullptr;
    std::size_t best_distance = allowed + 1;
    for (const Node* c : node->children) {
      const std::size_t d = edit_distance(word, c->app->get_name());
      if (d < best_distance) {
        best = c;
        best_distance = d;
      }
    }
    if (best != nullptr) message += "\ndid you mean '" + best->app->get_name() + "'?";
  }
  return error_text(node, message);
}

// Only subcommand Nodes live in nodes_, so an app not found there is taken to be the root's.
const Node* Model::node_of(const CLI::App* app) const {
  for (const Node& n : nodes_) {
    if (n.app == app) return &n;
  }
  return &root_;
}

// Follows the first parsed subcommand down from the root; since each level accepts at most one,
// this is the level the parse reached. After a failed parse it is the level reached before the
// failure, whose usage the error shows.
const Node* Model::deepest_parsed() const {
  const CLI::App* at = &app_;
  for (auto subs = at->get_subcommands(); !subs.empty(); subs = at->get_subcommands()) at = subs.front();
  return node_of(at);
}

// An option of this level or of one above it (global options live on the root).
const CLI::Option* Model::find_option(const Node* node, const std::string& name) const {
  // Walks from node up to the root, so a global option is found at any depth, matching the
  // fallthrough set on the app.
  for (const Node* n = node; n != nullptr; n = n->parent) {
    if (const CLI::Option* opt = n->app->get_option_no_throw(name)) return opt;
  }
  return nullptr;
}

// CLI11 lets a flag take a value ("--yes=false" counts as given), reads
// "--opt=" as "--opt" followed by the next word, and finds a missing
// positional before an unknown option. This pass, over the same levels the
// parser walks, settles those before it runs: a flag given a value and an
// unknown option are argument errors, "--opt=" becomes "--opt" and an empty
// word, and the version flag counts only before the subcommand.
//
// A word where a subcommand belongs that names none is kept in unknown, and
// the rest passes on unchecked: the parser may still find a bad value before
// it, which is reported first; otherwise the unknown word is the fault.
std::optional<EarlyExit> Model::prepare(const std::vector<std::string>& argv, std::vector<std::string>& words,
                                        std::optional<EarlyExit>& unknown) const {
  // node follows the subcommand words the same way the parser will, so each option is checked
  // against the level it will be parsed at.
  const Node* node = &root_;
  // Every rejection made here has status 2 and shows the usage of the level reached so far.
  auto fail = [&](const std::string& message) { return EarlyExit{2, "", error_text(node, message)}; };
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& word = argv[i];
    // From "--" on, every word, including "--" itself, goes on untouched. CLI11 then takes the
    // rest as positionals, and no later word is checked or matched to a subcommand.
    if (word == "--") {
      words.insert(words.end(), argv.begin() + static_cast<std::ptrdiff_t>(i), argv.end());
      break;
    }
    if (word.starts_with("--")) {
      const std::size_t eq = word.find('=');
      const std::string name = word.substr(0, eq);
      const CLI::Option* opt = find_option(node, name);
      // An unknown long name fails here, before CLI11 could report a missing positional instead;
      // --version counts only at the root.
      if (opt == nullptr || (name == "--version" && node != &root_)) {
        return fail("unexpected argument '" + name + "' found");
      }
      // An option expecting no items is a flag, so "--yes=false" fails with "unexpected value
      // 'false' for '--yes'" instead of counting as given.
      if (opt->get_items_expected_max() == 0) {
        if (eq != std::string::npos) {
          return fail("unexpected value '" + word.substr(eq + 1) + "' for '" + name + "' found; no more were expected");
        }
        words.push_back(word);
      } else if (eq == std::string::npos) {
        words.push_back(word);
        // The next word is taken as the value whatever it holds, so "--title list" sets the title
        // rather than naming a subcommand. At the end of argv the option is passed on without a
        // value.
        if (i + 1 < argv.size()) words.push_back(argv[++i]);  // its value, whatever it looks like
      } else if (eq + 1 == word.size()) {
        // "--title=" becomes "--title" plus an empty word, so the option gets an empty value
        // instead of swallowing the next word; a Path option then rejects that value as empty.
        words.push_back(name);
        words.emplace_back();
      } else {
        words.push_back(word);
      }
      continue;
    }
    // A lone "-" is not taken as an option; it falls through to the subcommand and positional
    // handling below.
    if (word.size() > 1 && word.front() == '-') {
      // A cluster of short flags ("-vq"); the only short options are flags.
      for (std::size_t k = 1; k < word.size(); ++k) {
        const std::string name = std::string("-") + word[k];
        // An '=' after the first letter puts a value on the flag before it, so "-v=1" fails with
        // "unexpected value '1' for '-v'".
        if (word[k] == '=' && k > 1) return fail("unexpected value '" + word.substr(k + 1) + "' for '" +
                                                 std::string("-") + word[k - 1] + "' found; no more were expected");
        const CLI::Option* opt = find_option(node, name);
        // Each letter must name a short flag of this level or above; -V is accepted only at the
        // root.
        if (opt == nullptr || (word[k] == 'V' && node != &root_)) {
          return fail("unexpected argument '" + name + "' found");
        }
      }
      words.push_back(word);
      continue;
    }
    auto child = std::find_if(node->children.begin(), node->children.end(),
                              [&](const Node* c) { return c->app->get_name() == word; });
    if (child != node->children.end()) {
      node = *child;
    } else if (node->needs_subcommand) {
      unknown = EarlyExit{2, "", unknown_command(node, word)};
      words.insert(words.end(), argv.begin() + static_cast<std::ptrdiff_t>(i), argv.end());
      break;
    }
    words.push_back(word);
  }
  return std::nullopt;
}

// Runs in three stages: prepare, CLI11's parse, then resolving help topics or building the Cli.
// Help and version exit with status 0, and every argument error exits with status 2.
Parsed Model::parse(const std::vector<std::string>& argv, const std::optional<std::string>& env_vault) {
  std::vector<std::string> words;
  std::optional<EarlyExit> unknown;
  if (auto early = prepare(argv, words, unknown)) return *early;
  // CLI11 takes the arguments in reverse order, without the program name.
  std::vector<std::string> rest(words.rbegin(), words.rend());
  try {
    app_.parse(rest);
  } catch (const CLI::CallForHelp&) {
    // A pending unknown subcommand outranks a help request: "brenik nots --help" reports the
    // unknown word, while "brenik notes --help" prints the notes help.
    return unknown.value_or(EarlyExit{0, help_text(deepest_parsed()), ""});
  } catch (const CLI::CallForAllHelp&) {
    return unknown.value_or(EarlyExit{0, help_text(deepest_parsed()), ""});
  } catch (const CLI::CallForVersion& e) {
    // CLI11's version exception carries the text given to set_version_flag, which is "brenik "
    // followed by kVersion.
    return unknown.value_or(EarlyExit{0, std::string(e.what()) + "\n", ""});
  } catch (const CLI::ValidationError& e) {
    // A rejected value outranks a pending unknown subcommand word.
    return EarlyExit{2, "", error_text(deepest_parsed(), e.what())};
  } catch (const std::exception& e) {
    // Every other CLI11 error, such as a missing positional or --json together with --plain, gives
    // way to a pending unknown word.
    return unknown.value_or(EarlyExit{2, "", error_text(deepest_parsed(), e.what())});
  }
  // CLI11 can accept the words after an unknown one without error, so the recorded unknown-word
  // error is returned here as well.
  if (unknown) return *unknown;

  const Node* at = deepest_parsed();
  // Each topic word must name a child of the previous topic, starting from the help subcommand's
  // own parent. "brenik help notes rename" walks root, notes, rename and prints rename's help;
  // "brenik notes help" with no topics prints the notes help.
  if (at->is_help) {
    const Node* target = at->parent;
    for (const std::string& name : *at->topics) {
      const auto& children = target->children;
      auto it = std::find_if(children.begin(), children.end(),
                             [&](const Node* c) { return c->app->get_name() == name; });
      // An unknown topic is reported at the level where it was looked up, with a suggestion drawn
      // from that level's commands.
      if (it == children.end()) return EarlyExit{2, "", unknown_command(target, name)};
      target = *it;
    }
    return EarlyExit{0, help_text(target), ""};
  }
  // A root or group reached without a subcommand prints its help but exits with status 2.
  if (at->needs_subcommand) return EarlyExit{2, "", help_text(at)};

  Cli cli;
  // Only a leaf gets here, because help nodes and nodes needing a subcommand returned above, so
  // def and make are set.
  cli.command = at->def->make(at->values);
  const Values& global = root_.values;
  // --vault outranks env_vault, and an empty env_vault counts as unset; with neither, cli.vault
  // keeps its default.
  if (global.given("--vault")) {
    cli.vault = global.text("--vault");
  } else if (env_vault && !env_vault->empty()) {
    cli.vault = *env_vault;
  }
  cli.json = global.given("--json");
  cli.plain = global.given("--plain");
  // Globals are looked up by their full table spelling, short name included.
  cli.verbose = global.given("-v,--verbose");
  cli.quiet = global.given("-q,--quiet");
  cli.timeout = global.number("--timeout");
  return cli;
}

// "notes rename" for each Command alternative, from the table.
void collect_names(const CommandSpec& def, const std::string& prefix, std::vector<std::string>& names) {
  for (const CommandSpec& child : def.children) {
    const std::string name = prefix.empty() ? child.name : prefix + " " + child.name;
    if (child.make != nullptr) {
      names.at(child.variant) = name;
    } else {
      collect_names(child, name, names);
    }
  }
}

}  // namespace

// Each call builds a fresh Model, so no CLI11 parse state or bound string carries over from an
// earlier call; only the static table is shared.
Parsed parse(const std::vector<std::string>& argv, const std::optional<std::string>& env_vault) {
  Model model;
  return model.parse(argv, env_vault);
}

std::string_view command_name(const Command& command) {
  // Computed once on first use, and a function-local static is initialized only once even with
  // concurrent callers. NotesRename maps to "notes rename" and Version to "version".
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out(std::variant_size_v<Command>);
    collect_names(command_table(), "", out);
    return out;
  }();
  return names[command.index()];
}

}  // namespace brenik::cli::args
