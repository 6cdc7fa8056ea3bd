/*
 * Tests the argument parser through parse. run puts the program name in front, and each test
 * checks either the EarlyExit it produces (status, stdout text, stderr text) or the Cli value it
 * produces. The cases cover help and version output, argument errors and suggestions, global
 * options at any depth, value conversion and empty values, the BRENIK_VAULT fallback, a repeatable
 * sample of ambiguous lines, parse_unsigned, and command_name against the Command variant.
 */
#include "args.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace brenik::cli::args {
namespace {

// argv is taken by value, so inserting the program name leaves the caller's vector alone. env
// stands for the BRENIK_VAULT value and is absent by default.
Parsed run(std::vector<std::string> argv, std::optional<std::string> env = std::nullopt) {
  argv.insert(argv.begin(), "brenik");
  return parse(argv, env);
}

// Joins the words with single spaces for trace messages: {"notes", "move"} gives "notes move".
std::string joined(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& a : argv) out += (out.empty() ? "" : " ") + a;
  return out;
}

// Help and version go to stdout with 0; argument errors and missing
// subcommands to stderr with 2.
TEST(ArgsTest, EarlyExits) {
  // out_contains and err_contains are substrings, so each case pins down only the part of a
  // message it is about.
  struct Case {
    std::vector<std::string> argv;
    int status;
    std::string out_contains;  // empty: stdout must be empty
    std::string err_contains;  // empty: stderr must be empty
  };
  // The first rows show that no words at all, or a group named without a subcommand, exit with 2
  // and usage on stderr, while every help form exits with 0 on stdout.
  const Case cases[] = {
      {{}, 2, "", "Usage: brenik [OPTIONS] <COMMAND>"},
      {{"notes"}, 2, "", "Usage: brenik notes [OPTIONS] <COMMAND>"},
      {{"links"}, 2, "", "Usage: brenik links [OPTIONS] <COMMAND>"},
      {{"folders"}, 2, "", "Usage: brenik folders [OPTIONS] <COMMAND>"},
      {{"favorites", "--plain"}, 2, "", "Usage: brenik favorites [OPTIONS] <COMMAND>"},
      {{"-h"}, 0, "Usage: brenik [OPTIONS] <COMMAND>", ""},
      {{"--help"}, 0, "Brenik vault CLI", ""},
      {{"help"}, 0, "Brenik vault CLI", ""},
      {{"help", "notes"}, 0, "Usage: brenik notes [OPTIONS] <COMMAND>", ""},
      {{"help", "notes", "move"}, 0, "Usage: brenik notes move [OPTIONS] <SLUG> <DEST>", ""},
      {{"notes", "help"}, 0, "Usage: brenik notes [OPTIONS] <COMMAND>", ""},
      {{"notes", "help", "rename"}, 0, "Usage: brenik notes rename [OPTIONS] --title <TITLE> <SLUG>", ""},
      {{"favorites", "help", "add"}, 0, "Usage: brenik favorites add [OPTIONS] <SLUG>", ""},
      {{"list", "--help"}, 0, "Only list notes under this subdirectory", ""},
      {{"--plain", "notes", "rename", "-h"}, 0, "--title <TITLE>", ""},
      {{"-V"}, 0, "brenik 0.4.0\n", ""},
      {{"--version"}, 0, "brenik 0.4.0\n", ""},
      // The version flag belongs to the root: after a subcommand it is no
      // reason to skip the command.
      {{"list", "-V"}, 2, "", "unexpected argument '-V'"},
      {{"list", "--version"}, 2, "", "unexpected argument '--version'"},
      {{"notes", "move", "a", "b", "-qV"}, 2, "", "Usage: brenik notes move"},
      {{"notes", "-V", "move", "a", "b"}, 2, "", "Usage: brenik notes [OPTIONS] <COMMAND>"},
      {{"help", "bogus"}, 2, "", "unrecognized subcommand 'bogus'"},
      {{"bogus"}, 2, "", "Usage: brenik [OPTIONS] <COMMAND>"},
      {{"list", "--bogus"}, 2, "", "Usage: brenik list [OPTIONS]"},
      {{"list", "extra"}, 2, "", "extra"},
      {{"list", "status"}, 2, "", "status"},
      {{"read"}, 2, "", "Usage: brenik read [OPTIONS] <SLUG>"},
      {{"notes", "rename", "a"}, 2, "", "--title"},
      {{"--json", "--plain", "status"}, 2, "", "Usage: brenik status"},
      {{"status", "--plain", "--json"}, 2, "", "excludes"},
      {{"--timeout", "-5", "list"}, 2, "", "-5"},
      {{"--timeout", "", "list"}, 2, "", "--timeout"},
      {{"--timeout", "0x10", "list"}, 2, "", "0x10"},
      {{"--timeout", "++1", "list"}, 2, "", "++1"},
      {{"--timeout", "1.5", "list"}, 2, "", "1.5"},
      {{"--timeout", "18446744073709551616", "list"}, 2, "", "18446744073709551616"},
      {{"--timeout"}, 2, "", "--timeout"},
      {{"search", "x", "--limit", "abc"}, 2, "", "abc"},
      {{"watch", "--initial-limit", "-1"}, 2, "", "-1"},
      {{"--vault", "", "status"}, 2, "", "empty"},
      {{"--vault=", "status"}, 2, "", "empty"},
      {{"open", ""}, 2, "", "empty"},
      {{"create", "a", "--body-file", ""}, 2, "", "empty"},
      {{"import", ""}, 2, "", "empty"},
      {{"read", "caf\xC3"}, 2, "", "UTF-8"},
      {{"create", "a", "--title", "\xFF"}, 2, "", "UTF-8"},
      {{"list", "--dir", "\xC0\xAF"}, 2, "", "UTF-8"},
      {{"notes", "move", "a", "b\xED\xA0\x80"}, 2, "", "UTF-8"},
      {{"-x", "status"}, 2, "", "-x"},
      {{"status", "-vqx"}, 2, "", ""},
      // An unknown option is named as such, not hidden behind a missing argument.
      {{"search", "--bogus"}, 2, "", "unexpected argument '--bogus'"},
      {{"notes", "move", "--bogus=1"}, 2, "", "unexpected argument '--bogus'"},
      // Flags take no value, whatever the value says.
      {{"delete", "a", "--yes=false"}, 2, "", "'--yes'"},
      {{"delete", "a", "--yes=no"}, 2, "", "'--yes'"},
      {{"delete", "a", "--yes=0"}, 2, "", "'--yes'"},
      {{"delete", "a", "--yes=off"}, 2, "", "'--yes'"},
      {{"delete", "a", "--yes=true"}, 2, "", "'--yes'"},
      {{"delete", "a", "--yes="}, 2, "", "'--yes'"},
      {{"folders", "delete", "d", "--yes=no"}, 2, "", "Usage: brenik folders delete"},
      {{"import", "src", "--force=false"}, 2, "", "'--force'"},
      {{"import", "src", "--dry-run=false"}, 2, "", "'--dry-run'"},
      {{"import", "src", "--fail-on-unsupported=0"}, 2, "", "'--fail-on-unsupported'"},
      {{"watch", "--initial=false"}, 2, "", "'--initial'"},
      {{"stats", "--tags=1"}, 2, "", "'--tags'"},
      {{"stats", "--orphans=yes"}, 2, "", "'--orphans'"},
      {{"--plain=false", "list"}, 2, "", "'--plain'"},
      {{"list", "--plain=1"}, 2, "", "'--plain'"},
      {{"--json=0", "status"}, 2, "", "'--json'"},
      {{"status", "--verbose=no"}, 2, "", "'--verbose'"},
      {{"status", "-q=1"}, 2, "", "'-q'"},
      {{"status", "-vq=off"}, 2, "", "'-q'"},
      {{"--help=0"}, 2, "", "'--help'"},
      // "--opt=" is the empty value and leaves the next word alone.
      {{"create", "y1", "--title=", "zz"}, 2, "", "zz"},
      {{"--vault=", "list"}, 2, "", "empty"},
      {{"create", "a", "--body-file=", "b"}, 2, "", "empty"},
      {{"search", "x", "--limit=", "5"}, 2, "", "--limit"},
      {{"--timeout=", "5", "list"}, 2, "", "--timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.argv));
    // Every case must end early; a parse that yields a command fails the ASSERT and stops this
    // test.
    auto parsed = run(c.argv);
    auto* early = std::get_if<EarlyExit>(&parsed);
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(early->status, c.status);
    // An empty stdout expectation means stdout must be exactly empty.
    if (c.out_contains.empty()) {
      EXPECT_EQ(early->out, "");
    } else {
      EXPECT_NE(early->out.find(c.out_contains), std::string::npos) << early->out;
    }
    // For status 2, stderr must be non-empty even when err_contains is empty, as in the "-vqx"
    // case. For status 0, stderr must be empty.
    if (c.status == 2) {
      EXPECT_FALSE(early->err.empty());
      EXPECT_NE(early->err.find(c.err_contains), std::string::npos) << early->err;
    } else {
      EXPECT_EQ(early->err, "");
    }
  }
}

TEST(ArgsTest, RootHelpListsEveryCommandWithItsAboutText) {
  // The root --help must open with exactly this text, down to the column padding of every row.
  auto parsed = run({"--help"});
  const std::string help = std::get<EarlyExit>(parsed).out;
  const std::string expected =
      "Brenik vault CLI\n"
      "\n"
      "Usage: brenik [OPTIONS] <COMMAND>\n"
      "\n"
      "Commands:\n"
      "  open       Set the default vault (writes to shared settings.json)\n"
      "  status     Show current vault, note count, and schema version\n"
      "  version    Print binary and schema version\n"
      "  list       List all notes in the vault\n"
      "  read       Read a note by slug (bare name, path, or filename)\n"
      "  create     Create a new note. Body comes from stdin if piped, else --body-file, else empty\n"
      "  save       Save (overwrite) a note's body from stdin or --body-file. Preserves title, created, tags, "
      "and extra metadata; refreshes modified\n"
      "  delete     Delete a note (file + index). Requires --yes for now\n"
      "  search     Full-text search via FTS5. Emits NDJSON with highlighted snippets\n"
      "  notes      Rarely-used note ops grouped for discoverability\n"
      "  links      Link queries\n"
      "  folders    Folder operations\n"
      "  favorites  Favorites (per-vault, stored in shared settings.json)\n"
      "  render     Render a note as plain text for LLM context windows\n"
      "  import     Import a directory of markdown files into this vault\n"
      "  stats      Vault statistics\n"
      "  watch      Emit NDJSON file events as they happen\n"
      "  reindex    Rebuild the FTS5 index from HTML files on disk\n"
      "  cover      Print the derived cover (accent, cover_image, subtitle) for a slug\n"
      "  help       Print this message or the help of the given subcommand(s)\n"
      "\n"
      "Options:\n"
      "      --vault <VAULT>      Path to a Brenik vault (directory containing .brenik/index.db)\n"
      "      --json               Output format (json is default)\n"
      "      --plain              Report errors as a plain line instead of JSON\n"
      "  -v, --verbose            Enable debug logging to stderr\n"
      "  -q, --quiet              Errors only on stderr\n"
      "      --timeout <TIMEOUT>  Busy-timeout override in milliseconds (default 15000)\n"
      "  -h, --help               Print help\n"
      "  -V, --version            Print version\n"
      "\n";
  // Only the opening is compared exactly; the exit status table and the reindex note that follow
  // are checked separately below.
  EXPECT_EQ(help.substr(0, expected.size()), expected);
  // It ends with every exit status and its error kind.
  const std::size_t table = help.find("\nExit status:\n");
  ASSERT_NE(table, std::string::npos) << help;
  // at carries forward from row to row, so the rows must appear in this order after the heading.
  std::size_t at = table;
  for (const char* row : {"  0  success", "  1  invalid_vault", "  2  not_found", "  3  already_exists",
                          "  4  io_error", "  5  parse_error"}) {
    at = help.find(std::string("\n") + row, at);
    EXPECT_NE(at, std::string::npos) << row;
  }
  // No blank line may follow the heading, so nothing after the table forms a further paragraph.
  EXPECT_EQ(help.find("\n\n", table + 1), std::string::npos) << "the table is not the end";
  // When the index may be behind the files, and what to run then.
  EXPECT_NE(help.find("Run brenik reindex after notes were added, changed or removed"), std::string::npos);
}

// A slip of the keys names the word that is wrong and the command meant.
TEST(ArgsTest, UnknownCommandsSuggestTheNearestOne) {
  struct Case {
    std::vector<std::string> argv;
    std::string wrong;
    std::string meant;  // empty: no suggestion
  };
  // Rows with meant empty expect no hint. They cover "xyzzy", "sear", and "list" under notes,
  // which is a root command and not one of notes' own.
  const Case cases[] = {
      {{"lsit"}, "lsit", "list"},
      {{"serach", "foo"}, "serach", "search"},
      {{"notes", "renam", "x", "--title", "y"}, "renam", "rename"},
      {{"--vault", "v", "stauts"}, "stauts", "status"},
      {{"folder", "list"}, "folder", "folders"},
      {{"links", "backlink", "a"}, "backlink", "backlinks"},
      {{"favorites", "ad", "x"}, "ad", "add"},
      {{"help", "lsit"}, "lsit", "list"},
      {{"help", "notes", "mvoe"}, "mvoe", "move"},
      {{"xyzzy"}, "xyzzy", ""},
      {{"notes", "list"}, "list", ""},
      {{"sear"}, "sear", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.argv));
    auto parsed = run(c.argv);
    auto* early = std::get_if<EarlyExit>(&parsed);
    ASSERT_NE(early, nullptr);
    // Unknown words are argument errors: status 2, with nothing on stdout.
    EXPECT_EQ(early->status, 2);
    EXPECT_EQ(early->out, "");
    // rfind at position 0 is a prefix test: the message must begin with the error line.
    EXPECT_EQ(early->err.rfind("error: unrecognized subcommand '" + c.wrong + "'\n", 0), 0u) << early->err;
    const std::size_t hint = early->err.find("did you mean");
    if (c.meant.empty()) {
      EXPECT_EQ(hint, std::string::npos) << early->err;
    } else {
      // The hint must stand on its own line, framed by newlines.
      EXPECT_NE(early->err.find("\ndid you mean '" + c.meant + "'?\n"), std::string::npos) << early->err;
    }
  }
}

TEST(ArgsTest, WatchHelpShowsTheDefaultAndQuotedText) {
  // -h after a subcommand prints that subcommand's help on stdout.
  const std::string help = std::get<EarlyExit>(run({"watch", "-h"})).out;
  // Column widths are matched exactly, so renaming an option shifts the spaces this expects.
  EXPECT_NE(help.find("  --filter <FILTER>                Optional substring/prefix filter on relative path "
                      "(MVP glob)\n"),
            std::string::npos)
      << help;
  EXPECT_NE(help.find("Emit a \"created\" event for every existing note before live watch starts\n"),
            std::string::npos);
  EXPECT_NE(help.find("--initial-limit <INITIAL_LIMIT>  Cap on the initial snapshot size. 0 disables the cap "
                      "[default: 10000]\n"),
            std::string::npos);
}

TEST(ArgsTest, GroupHelpNamesItsSubcommands) {
  // A group named without a subcommand prints its help on stderr as an error exit. The rfind at 0
  // requires the help to start with these lines.
  const std::string help = std::get<EarlyExit>(run({"folders"})).err;
  EXPECT_EQ(help.rfind("Folder operations\n\nUsage: brenik folders [OPTIONS] <COMMAND>\n\nCommands:\n"
                       "  list    List the folders and notes directly in the vault or in one folder\n"
                       "  create  Create a folder and any missing parents\n"
                       "  rename  Rename or move a folder with its notes; links to them keep naming the old paths\n"
                       "  delete  Delete a folder with everything in it: its notes, other files and folders\n"
                       "  help    Print this message",
                       0),
            0u)
      << help;
}

// An agent that reads only the help learns what every word does: each
// command, argument and option row of every level has a description.
TEST(ArgsTest, EveryHelpRowHasADescription) {
  // Every command level is listed, with --help appended below, so each one's help text is scanned.
  const std::vector<std::vector<std::string>> levels = {
      {}, {"open"}, {"status"}, {"version"}, {"list"}, {"read"}, {"create"}, {"save"}, {"delete"}, {"search"},
      {"notes"}, {"notes", "rename"}, {"notes", "duplicate"}, {"notes", "move"},
      {"links"}, {"links", "backlinks"}, {"links", "broken"}, {"links", "outgoing"},
      {"folders"}, {"folders", "list"}, {"folders", "create"}, {"folders", "rename"}, {"folders", "delete"},
      {"favorites"}, {"favorites", "list"}, {"favorites", "add"}, {"favorites", "remove"},
      {"render"}, {"import"}, {"stats"}, {"watch"}, {"reindex"}, {"cover"},
  };
  for (auto level : levels) {
    level.push_back("--help");
    SCOPED_TRACE(joined(level));
    // std::get throws when --help did not end in an early exit, and the test fails on that.
    const std::string help = std::get<EarlyExit>(run(level)).out;
    // in_rows is set by a section heading and cleared by the blank line that ends the section;
    // only the lines in between are rows.
    bool in_rows = false;
    std::size_t rows = 0;
    for (std::size_t at = 0; at < help.size();) {
      const std::size_t end = help.find('\n', at);
      const std::string line = help.substr(at, end - at);
      at = end + 1;
      if (line == "Commands:" || line == "Arguments:" || line == "Options:") {
        in_rows = true;
      } else if (line.empty()) {
        in_rows = false;
      } else if (in_rows) {
        ++rows;
        // The left column ends at the first run of two spaces after the name.
        const std::size_t name_end = line.find("  ", line.find_first_not_of(' '));
        // A row passes when text follows that two-space gap. "  -h, --help               Print
        // help" does; a name standing alone does not.
        EXPECT_TRUE(name_end != std::string::npos && line.find_first_not_of(' ', name_end) != std::string::npos)
            << "no description: " << line;
      }
    }
    // A level whose help has no rows at all fails too, so a renamed heading cannot let the loop
    // pass without checking anything.
    EXPECT_GT(rows, 0u) << help;
  }
  // What a deleting command deletes is said where it is given.
  EXPECT_NE(std::get<EarlyExit>(run({"folders", "delete", "--help"})).out.find("every note and file inside it"),
            std::string::npos);
  // Both deleting commands must say in their help what they remove.
  EXPECT_NE(std::get<EarlyExit>(run({"delete", "--help"})).out.find("delete the note's file and its index entry"),
            std::string::npos);
}

// By value: the parse result is a temporary in most calls.
Cli cli_of(const Parsed& parsed) {
  // After recording a failure, a default Cli is returned so that the test goes on and its later
  // checks report against empty values.
  if (const auto* c = std::get_if<Cli>(&parsed)) return *c;
  ADD_FAILURE() << "no command: " << std::get<EarlyExit>(parsed).err;
  return Cli{};
}

TEST(ArgsTest, GlobalOptionsAtAnyDepth) {
  // All three lines must give the same Cli, so a global option may come before, between or after
  // the subcommand words. "+5" and "05" both read as 5.
  const std::vector<std::vector<std::string>> same = {
      {"--plain", "--vault", "v", "-v", "-q", "--timeout", "+5", "notes", "move", "a", "b"},
      {"notes", "move", "a", "b", "--plain", "--vault=v", "-vq", "--timeout", "5"},
      {"notes", "--plain", "move", "--vault", "v", "a", "-v", "b", "-q", "--timeout=05"},
  };
  for (const auto& argv : same) {
    SCOPED_TRACE(joined(argv));
    const Cli cli = cli_of(run(argv));
    EXPECT_EQ(cli.vault, "v");
    EXPECT_TRUE(cli.plain);
    // json stays false because only --plain is given in these lines.
    EXPECT_FALSE(cli.json);
    EXPECT_TRUE(cli.verbose);
    EXPECT_TRUE(cli.quiet);
    EXPECT_EQ(cli.timeout, 5u);
    const auto* move = std::get_if<NotesMove>(&cli.command);
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(move->slug, "a");
    EXPECT_EQ(move->dest, "b");
  }
}

TEST(ArgsTest, ValuesConvert) {
  {
    // Defaults: initial_limit is 10000 when not given, initial is off, and filter is absent.
    const Cli cli = cli_of(run({"watch"}));
    const auto w = std::get<Watch>(cli.command);
    EXPECT_EQ(w.initial_limit, 10000u);
    EXPECT_FALSE(w.initial);
    EXPECT_FALSE(w.filter);
  }
  {
    // An explicit 0 is kept rather than replaced by the default, and an empty --filter is present,
    // not absent.
    const auto w = std::get<Watch>(cli_of(run({"watch", "--initial-limit", "0", "--initial", "--filter", ""})).command);
    EXPECT_EQ(w.initial_limit, 0u);
    EXPECT_TRUE(w.initial);
    EXPECT_EQ(w.filter, "");
  }
  {
    // The largest uint64 value is accepted; one more is refused in the EarlyExits table.
    const auto s = std::get<Search>(cli_of(run({"search", "x", "--limit", "18446744073709551615"})).command);
    EXPECT_EQ(s.limit, 18446744073709551615u);
    // limit stays absent when not given, since search has no default for it.
    EXPECT_FALSE(std::get<Search>(cli_of(run({"search", "x"})).command).limit);
  }
  {
    const auto c = std::get<Create>(cli_of(run({"create", "ideas/plan"})).command);
    EXPECT_EQ(c.slug, "ideas/plan");
    EXPECT_FALSE(c.title);
    EXPECT_FALSE(c.body_file);
    // The same byte that EarlyExits refuses as a --title is accepted here as a --body-file path.
    const auto t = std::get<Create>(cli_of(run({"create", "a", "--title", "", "--body-file", "\xFF"})).command);
    EXPECT_EQ(t.title, "");
    EXPECT_EQ(t.body_file, "\xFF");  // paths are bytes
  }
  {
    // A value that reads like a subcommand name is a value.
    EXPECT_EQ(std::get<Read>(cli_of(run({"read", "list"})).command).slug, "list");
    EXPECT_EQ(std::get<Read>(cli_of(run({"read", "help"})).command).slug, "help");
    // After "--", a word that looks like an option is taken as the slug.
    EXPECT_EQ(std::get<Read>(cli_of(run({"read", "--", "-x"})).command).slug, "-x");
  }
  EXPECT_TRUE(std::get<Delete>(cli_of(run({"delete", "a", "--yes"})).command).yes);
  // folders delete without --yes still parses; yes is simply false.
  EXPECT_FALSE(std::get<FoldersDelete>(cli_of(run({"folders", "delete", "a"})).command).yes);
  const auto fr = std::get<FoldersRename>(cli_of(run({"folders", "rename", "a", "b"})).command);
  EXPECT_EQ(fr.old_path, "a");
  EXPECT_EQ(fr.new_path, "b");
  const auto imp = std::get<Import>(cli_of(run({"import", "src", "--force", "--fail-on-unsupported"})).command);
  // dry_run stays false when only the other two flags are given.
  EXPECT_TRUE(imp.force && imp.fail_on_unsupported && !imp.dry_run);
  EXPECT_TRUE(cli_of(run({"--json", "status"})).json);
  EXPECT_EQ(std::get<Open>(cli_of(run({"open", "x"})).command).path, "x");
}

TEST(ArgsTest, EmptyValueAfterEqualsIsTheEmptyText) {
  // "--title=" ends the option there, and y1 stays the slug.
  const auto c = std::get<Create>(cli_of(run({"create", "y1", "--title="})).command);
  EXPECT_EQ(c.title, "");
  EXPECT_EQ(c.slug, "y1");
  const Cli list = cli_of(run({"list", "--dir=", "--plain"}));
  // "--dir=" gives an empty dir, and the word after it is still read as a flag, not as a value for
  // dir.
  EXPECT_EQ(std::get<List>(list.command).dir, "");
  EXPECT_TRUE(list.plain);
  EXPECT_EQ(std::get<FoldersList>(cli_of(run({"folders", "list", "--dir=", "-v"})).command).dir, "");
  EXPECT_EQ(std::get<Watch>(cli_of(run({"watch", "--filter=", "--initial"})).command).filter, "");
  EXPECT_EQ(std::get<NotesRename>(cli_of(run({"notes", "rename", "a", "--title="})).command).title, "");
  // Only the first "=" separates; a value may itself hold "=" or look like an option.
  EXPECT_EQ(std::get<Create>(cli_of(run({"create", "a", "--title=b=c"})).command).title, "b=c");
  EXPECT_EQ(std::get<Create>(cli_of(run({"create", "a", "--title", "--yes=1"})).command).title, "--yes=1");
}

TEST(ArgsTest, VaultFromEnvironmentWhenNotTyped) {
  // The env value fills vault only when --vault is absent, and an empty variable counts as unset.
  EXPECT_EQ(cli_of(run({"status"}, "env")).vault, "env");
  EXPECT_EQ(cli_of(run({"status", "--vault", "flag"}, "env")).vault, "flag");
  EXPECT_FALSE(cli_of(run({"status"}, "")).vault);
  EXPECT_FALSE(cli_of(run({"status"})).vault);
}

// Words that make up the command lines below: every name, option and kind of
// value, in the places where a parser could read them in more than one way.
const std::vector<std::string> kVocabulary = {
    "open", "status", "version", "list", "read", "create", "save", "delete", "search", "notes", "links",
    "folders", "favorites", "render", "import", "stats", "watch", "reindex", "cover", "help", "rename",
    "duplicate", "move", "backlinks", "broken", "outgoing", "add", "remove", "--vault", "--vault=v",
    "--timeout", "--timeout=5", "5", "-5", "+5", "--json", "--plain", "-v", "-q", "-vq", "-h", "--help", "-V",
    "--title", "--body-file", "--dir", "--limit", "--yes", "--dry-run", "--force", "--fail-on-unsupported",
    "--tags", "--orphans", "--filter", "--initial", "--initial-limit", "--", "-", "", "x", "a/b.html",
    "\xFF", "--bogus", "--yes=no", "--title=", "--dir=", "--vault=", "-q=1", "--version"};

// Two parses match when they chose the same alternative with equal values. The index check comes
// first, so std::get on b names the alternative a holds.
bool same(const Parsed& a, const Parsed& b) {
  if (a.index() != b.index()) return false;
  if (const auto* ca = std::get_if<Cli>(&a)) return *ca == std::get<Cli>(b);
  return std::get<EarlyExit>(a) == std::get<EarlyExit>(b);
}

// Lines a parser could read in more than one way: the same line always
// gives the same result; a command is one the line names; an early exit
// writes only to the stream its status calls for.
TEST(ArgsTest, OddLinesParseConsistently) {
  // Lines where a word could be a value or a command: --vault or --timeout followed by a command
  // name, or a title that is itself a command name.
  std::vector<std::vector<std::string>> lines = {
      {"--vault", "v", "status"},      {"--vault", "status", "list"},      {"--timeout", "list", "status"},
      {"notes", "--vault", "rename", "move", "a", "b"}, {"notes", "--vault", "move", "a", "b"},
      {"-vq", "--vault=v", "search", "q", "--limit", "+3"}, {"read", "--", "-x"},
      {"folders", "rename", "a", "b", "--plain"}, {"help", "notes"}, {"create", "x", "--title", "list"},
  };
  // Plus every word alone, and a deterministic sample of longer lines (the
  // fuzz target explores further).
  for (const auto& a : kVocabulary) lines.push_back({a});
  // A fixed seed makes the sample the same on every run, so a failing line can be replayed. next
  // returns the upper 31 bits of the 64-bit state.
  std::uint64_t seed = 12345;
  auto next = [&] {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    return static_cast<std::size_t>(seed >> 33);
  };
  for (int n = 0; n < 600; ++n) {
    std::vector<std::string> line;
    // Each sampled line has 2 to 6 words, from 2 + next() % 5.
    const std::size_t length = 2 + next() % 5;
    for (std::size_t i = 0; i < length; ++i) line.push_back(kVocabulary[next() % kVocabulary.size()]);
    // Most real lines name a command early: put one (or a group and one of its own) in front.
    if (n % 2 == 0) line.insert(line.begin() + static_cast<std::ptrdiff_t>(next() % 2), kVocabulary[next() % 19]);
    // Every fourth line also starts with "notes move", ahead of the command inserted above.
    if (n % 4 == 0) line.insert(line.begin(), {"notes", "move"});
    lines.push_back(line);
  }
  for (auto line : lines) {
    line.insert(line.begin(), "brenik");
    SCOPED_TRACE(joined(line));
    // Parsing the same line twice must give equal results.
    const Parsed parsed = parse(line, "env");
    ASSERT_TRUE(same(parsed, parse(line, "env")));
    if (const auto* cli = std::get_if<Cli>(&parsed)) {
      // Each space-separated word of the command name must occur among the line's words, so a
      // parse cannot produce a command the line does not name. For "notes move", both "notes" and
      // "move" must be present.
      const std::string name(command_name(cli->command));
      for (std::size_t at = 0; at <= name.size();) {
        // end is clamped to the name's length for the last word, and the loop ends once at passes
        // it.
        const std::size_t end = std::min(name.find(' ', at), name.size());
        EXPECT_NE(std::find(line.begin(), line.end(), name.substr(at, end - at)), line.end()) << name;
        at = end + 1;
      }
      // --json and --plain exclude each other, so no Cli may hold both.
      EXPECT_FALSE(cli->json && cli->plain);
    } else {
      const auto& early = std::get<EarlyExit>(parsed);
      ASSERT_TRUE(early.status == 0 || early.status == 2);
      // Status 0 writes only to stdout, and status 2 only to stderr.
      EXPECT_EQ(early.out.empty(), early.status == 2);
      EXPECT_EQ(early.err.empty(), early.status == 0);
    }
  }
}

TEST(ArgsTest, ParseUnsigned) {
  // A leading "+" and leading zeros are allowed. A sign alone, "-0", spaces, hex, and anything
  // above 18446744073709551615 give no value.
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"0", 0},    {"+0", 0},   {"007", 7},  {"18446744073709551615", 18446744073709551615u},
      {"", {}},    {"+", {}},   {"-0", {}},  {"18446744073709551616", {}},
      {" 1", {}},  {"1 ", {}},  {"0x1", {}}, {"99999999999999999999", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_unsigned(text), want) << text;
}

TEST(ArgsTest, CommandNamesFollowTheVariant) {
  EXPECT_EQ(command_name(NotesRename{}), "notes rename");
  EXPECT_EQ(command_name(Cover{}), "cover");
  EXPECT_EQ(command_name(FavoritesRemove{}), "favorites remove");
  EXPECT_EQ(command_name(Open{}), "open");
  EXPECT_EQ(command_name(LinksBroken{}), "links broken");
  // Every command the table names parses back to its own alternative.
  const std::vector<std::vector<std::string>> lines = {
      {"open", "p"}, {"status"}, {"version"}, {"list"}, {"read", "s"}, {"create", "s"}, {"save", "s"},
      {"delete", "s"}, {"search", "q"}, {"notes", "rename", "s", "--title", "t"}, {"notes", "duplicate", "s"},
      {"notes", "move", "s", "d"}, {"links", "backlinks", "s"}, {"links", "broken"}, {"links", "outgoing", "s"},
      {"folders", "list"}, {"folders", "create", "p"}, {"folders", "rename", "a", "b"}, {"folders", "delete", "p"},
      {"favorites", "list"}, {"favorites", "add", "s"}, {"favorites", "remove", "s"}, {"render", "s"},
      {"import", "src"}, {"stats"}, {"watch"}, {"reindex"}, {"cover", "s"},
  };
  std::set<std::size_t> seen;
  for (auto line : lines) {
    line.insert(line.begin(), "brenik");
    const Cli cli = cli_of(run(std::vector<std::string>(line.begin() + 1, line.end())));
    const std::string name(command_name(cli.command));
    // substr(7) drops "brenik ", so the typed words must begin with the command name: "notes
    // rename s --title t" starts with "notes rename".
    EXPECT_EQ(joined(line).substr(7).find(name), 0u) << name;
    seen.insert(cli.command.index());
  }
  // Every alternative of Command must be reached by one line, so a command added without a line
  // here leaves the set short.
  EXPECT_EQ(seen.size(), std::variant_size_v<Command>);
}

}  // namespace
}  // namespace brenik::cli::args
