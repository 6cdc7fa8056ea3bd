// Index and search benchmarks against the sqlite3 shell.
//
//   db_bench VAULT WORK [--sqlite3 PATH] [--searches N]
//
// Indexes every .html note of VAULT (read, parse, derive the cover, upsert)
// into fresh indexes under WORK: note by note (each upsert its own
// transaction) and inside one transaction, with the parsing on every core and
// on one thread. The reference is the sqlite3 shell loading the same rows into
// the same schema in one transaction from an SQL script (generated before the
// clock starts); note by note is also shown beside the shell committing each
// note on its own. Then it times searches for a common term, a phrase, a prefix
// and a miss on the built index, against the shell running the same query on
// the same index (the shell's start-up subtracted), and a lookup of notes by
// file name (what a typed wiki link asks) beside the shell listing every
// note's path. Every figure is printed
// beside its reference as a ratio (ours / reference; below 1 is faster).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "brenik/vault/cover.h"
#include "brenik/vault/db.h"
#include "brenik/vault/parser.h"
#include "brenik/vault/pipeline.h"
#include "brenik/vault/sqlite.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace brenik;
using namespace brenik::vault;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  fmt::print(stderr, "db_bench: {}\n", what);
  std::exit(1);
}

template <class T>
T must(Result<T> r, const char* what) {
  if (!r) die(fmt::format("{}: {}", what, r.error().display()));
  return std::move(*r);
}
void must(Status s, const char* what) {
  if (!s) die(fmt::format("{}: {}", what, s.error().display()));
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Note {
  std::string path;  // vault-relative
  ParsedNote parsed;
  NoteCover cover;
};

Note load(const fs::path& root, const std::string& rel) {
  std::ifstream in(root / rel, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  Note note{rel, must(parse_note(text.str()), "parse"), {}};
  note.cover = cover::derive(note.parsed.meta, note.parsed.body);
  return note;
}

std::vector<std::string> walk(const fs::path& root) {
  std::vector<std::string> paths;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory() && it->path().filename() == ".brenik") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && it->path().extension() == ".html") {
      paths.push_back(fs::relative(it->path(), root).string());
    }
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

void upsert(VaultDb& db, const Note& n) {
  // The command-line tool indexes the body HTML as it is.
  must(db.upsert_note(n.path, n.parsed.meta, n.parsed.body, n.parsed.links, n.cover), "upsert");
}

struct Timing {
  double total = 0;
  double writing = 0;  // of which the sink spent upserting
};

// Builds a fresh index of the vault.
Timing index_vault(const fs::path& root, const std::vector<std::string>& paths, const fs::path& work,
                   bool one_transaction, unsigned workers) {
  fs::remove_all(work);
  Timing t;
  auto start = Clock::now();
  VaultDb db = must(VaultDb::open(work.string()), "open");
  std::optional<sql::Transaction> tx;
  if (one_transaction) tx.emplace(must(sql::Transaction::begin_immediate(db.conn()), "begin"));
  auto status = run_pipeline<const std::string*>(
      [&](Emit<const std::string*>& emit) {
        for (const std::string& p : paths) {
          if (!emit(&p)) return;
        }
      },
      [&](const std::string* p) { return load(root, *p); },
      [&](Note&& n) {
        auto begin = Clock::now();
        upsert(db, n);
        t.writing += seconds_since(begin);
        return true;
      },
      {.workers = workers});
  must(status, "pipeline");
  if (tx) must(tx->commit(), "commit");
  t.total = seconds_since(start);
  return t;
}

// The upserts alone, of notes read and parsed beforehand: where the time goes.
double upsert_only(const fs::path& root, const std::vector<std::string>& paths, const fs::path& work) {
  std::vector<Note> notes;
  notes.reserve(paths.size());
  for (const std::string& p : paths) notes.push_back(load(root, p));
  fs::remove_all(work);
  auto start = Clock::now();
  VaultDb db = must(VaultDb::open(work.string()), "open");
  auto tx = must(sql::Transaction::begin_immediate(db.conn()), "begin");
  for (const Note& n : notes) upsert(db, n);
  must(tx.commit(), "commit");
  return seconds_since(start);
}

std::string quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}
std::string quote_or_null(const std::optional<std::string>& text) { return text ? quote(*text) : "NULL"; }

std::string schema_sql(const fs::path& any_index) {
  // The schema as the index holds it, so the reference loads into the same one.
  VaultDb db = must(VaultDb::open(any_index.string()), "open");
  std::string out;
  auto stmt = must(sql::Statement::prepare(db.conn(),
                                           "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE "
                                           "'notes_fts_%' AND name NOT LIKE 'sqlite_%' ORDER BY rowid"),
                   "schema");
  while (must(stmt.step(), "schema")) out += must(stmt.column_text(0), "schema") + ";\n";
  return out;
}

// The same rows our upserts write, as the script the reference shell runs.
// With per_note, each note is a transaction of its own instead.
void write_load_script(const fs::path& root, const std::vector<std::string>& paths, const std::string& schema,
                       const fs::path& script, bool per_note) {
  std::ofstream out(script, std::ios::binary);
  out << "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=NORMAL;\n" << schema;
  if (!per_note) out << "BEGIN IMMEDIATE;\n";
  for (const std::string& p : paths) {
    Note n = load(root, p);
    if (per_note) out << "BEGIN IMMEDIATE;\n";
    std::string tags;
    for (std::size_t i = 0; i < n.parsed.meta.tags.size(); ++i) tags += (i ? "," : "") + n.parsed.meta.tags[i];
    out << "INSERT INTO notes (path, title, created, modified, tags, body_text, accent, cover_image, subtitle) "
        << "VALUES (" << quote(n.path) << ", " << quote(n.parsed.meta.title) << ", " << quote(n.parsed.meta.created)
        << ", " << quote(n.parsed.meta.modified) << ", " << quote(tags) << ", " << quote(n.parsed.body) << ", "
        << quote_or_null(n.cover.accent) << ", " << quote_or_null(n.cover.cover_image) << ", " << quote_or_null(n.cover.subtitle)
        << ") ON CONFLICT(path) DO UPDATE SET title = excluded.title, modified = excluded.modified, "
        << "tags = excluded.tags, body_text = excluded.body_text, accent = excluded.accent, "
        << "cover_image = excluded.cover_image, subtitle = excluded.subtitle;\n";
    out << "DELETE FROM links WHERE source_path = " << quote(n.path) << ";\n";
    for (const std::string& target : n.parsed.links) {
      out << "INSERT OR IGNORE INTO links (source_path, target_name) VALUES (" << quote(n.path) << ", "
          << quote(target) << ");\n";
    }
    if (per_note) out << "COMMIT;\n";
  }
  if (!per_note) out << "COMMIT;\n";
}

// Runs `sqlite3 db < script > /dev/null`; returns the seconds taken.
double run_shell(const std::string& shell, const fs::path& db, const fs::path& script) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, script.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string db_text = db.string();
  char* argv[] = {const_cast<char*>(shell.c_str()), const_cast<char*>("-batch"), db_text.data(), nullptr};
  auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, shell.c_str(), &actions, nullptr, argv, environ) != 0) die("cannot start " + shell);
  int status = 0;
  waitpid(pid, &status, 0);
  double taken = seconds_since(start);
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(fmt::format("{} failed on {}", shell, script.string()));
  return taken;
}

// The shell's time for one run of a statement on the index: n runs minus
// one, over n - 1, so its start-up does not count.
double shell_per_query(const std::string& shell, const fs::path& index, const fs::path& work, const std::string& select,
                       int n) {
  fs::path one = work / "query-1.sql", many = work / "query-n.sql";
  std::ofstream(one) << select;
  {
    std::ofstream out(many);
    for (int i = 0; i < n; ++i) out << select;
  }
  double t1 = run_shell(shell, index, one);
  double tn = run_shell(shell, index, many);
  return std::max(tn - t1, 1e-9) / (n - 1);
}

// Picks the queries from the index itself, so they fit whatever the generator wrote.
struct Queries {
  std::string common, phrase, prefix, miss = "zqxjvkw";
};

Queries pick_queries(VaultDb& db) {
  // Words of the text, not of the markup: the command-line tool indexes the
  // body's HTML, so link elements and their targets are tokens too.
  must(sql::exec(db.conn(), "CREATE VIRTUAL TABLE temp.vocab USING fts5vocab(main, notes_fts, 'row')"), "vocab");
  auto term_at = [&](const std::string& order) {
    auto stmt = must(sql::Statement::prepare(
                         db.conn(), fmt::format("SELECT term FROM temp.vocab v WHERE length(term) >= 4 "
                                                "AND term GLOB '[a-z]*' AND term NOT IN ('brenik', 'link', 'target') "
                                                "AND NOT EXISTS (SELECT 1 FROM links WHERE instr(lower(target_name), "
                                                "v.term) > 0) ORDER BY {} LIMIT 1",
                                                order)),
                     "vocab");
    if (!must(stmt.step(), "vocab")) die("empty index");
    return must(stmt.column_text(0), "vocab");
  };
  Queries q;
  q.common = term_at("doc DESC");
  // A term found in about a tenth of the notes, for the prefix.
  q.prefix = term_at("abs(doc - (SELECT max(doc) FROM temp.vocab) / 10)").substr(0, 3) + "*";
  must(sql::exec(db.conn(), "DROP TABLE temp.vocab"), "vocab");

  // Two words side by side in the text of the first note, with no markup or
  // punctuation between them, that the index finds as a phrase.
  auto body = must(sql::Statement::prepare(db.conn(), "SELECT body_text FROM notes ORDER BY id LIMIT 1"), "body");
  if (!must(body.step(), "body")) die("empty index");
  std::string text = must(body.column_text(0), "body");
  std::string previous, word;
  bool in_tag = false;
  for (char c : text) {
    if (c >= 'a' && c <= 'z' && !in_tag) {
      word += c;
      continue;
    }
    if (!word.empty()) {
      if (previous.size() >= 4 && word.size() >= 4 && c != '<') {
        std::string phrase = "\"" + previous + " " + word + "\"";
        if (!must(db.search(phrase), "search").empty()) {
          q.phrase = phrase;
          return q;
        }
      }
      previous = c == ' ' ? word : "";
      word.clear();
    } else if (c != ' ') {
      previous.clear();
    }
    if (c == '<') in_tag = true;
    if (c == '>') in_tag = false;
  }
  die("no phrase found in the first note");
}

void print_ratio(const std::string& what, double ours, double reference, const char* unit, double scale) {
  fmt::print("{:<42} {:>10.3f} {}   reference {:>10.3f} {}   ratio {:.2f}\n", what, ours * scale, unit,
             reference * scale, unit, ours / reference);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) die("usage: db_bench VAULT WORK [--sqlite3 PATH] [--searches N]");
  fs::path root = argv[1];
  fs::path work = argv[2];
  std::string shell = "sqlite3";
  int searches = 300;
  for (int i = 3; i + 1 < argc; i += 2) {
    std::string opt = argv[i];
    if (opt == "--sqlite3") shell = argv[i + 1];
    else if (opt == "--searches") searches = std::max(2, std::atoi(argv[i + 1]));
    else die("unknown option " + opt);
  }
  fs::create_directories(work);
  std::vector<std::string> paths = walk(root);
  if (paths.empty()) die("no notes in " + root.string());
  fmt::print("{} notes in {}\n", paths.size(), root.string());

  // The reference first: its script is written before its clock starts.
  fs::path ref_dir = work / "reference";
  fs::remove_all(ref_dir);
  fs::create_directories(ref_dir);
  std::string schema = schema_sql(work / "schema");
  fs::path load_script = work / "load.sql", per_note_script = work / "load-per-note.sql";
  write_load_script(root, paths, schema, load_script, false);
  write_load_script(root, paths, schema, per_note_script, true);
  double reference = run_shell(shell, ref_dir / "index.db", load_script);
  double reference_per_note = run_shell(shell, ref_dir / "per-note.db", per_note_script);

  // Warm the page cache for our runs as the script generation did for the shell.
  Timing by_note = index_vault(root, paths, work / "by-note", false, 0);
  Timing one_tx = index_vault(root, paths, work / "one-tx", true, 0);
  Timing one_tx_serial = index_vault(root, paths, work / "one-tx-serial", true, 1);
  double upserts = upsert_only(root, paths, work / "upserts");
  auto show = [&](const char* what, const Timing& t) {
    print_ratio(what, t.total, reference, "s ", 1);
    fmt::print("    (the writing thread upserted for {:.3f} s of it)\n", t.writing);
  };
  show("index, note by note (parse on every core)", by_note);
  print_ratio("  beside the shell loading note by note", by_note.total, reference_per_note, "s ", 1);
  show("index, one transaction (parse on every core)", one_tx);
  show("index, one transaction (parse on one thread)", one_tx_serial);
  print_ratio("index, one transaction, upserts of parsed notes", upserts, reference, "s ", 1);

  VaultDb db = must(VaultDb::open((work / "one-tx").string()), "open");
  Queries q = pick_queries(db);
  fs::path index = work / "one-tx" / ".brenik" / "index.db";
  const std::pair<std::string, std::string> cases[] = {
      {"common term", q.common}, {"phrase", q.phrase}, {"prefix", q.prefix}, {"miss", q.miss}};
  for (const auto& [name, query] : cases) {
    std::size_t hits = must(db.search(query), "search").size();
    auto start = Clock::now();
    for (int i = 0; i < searches; ++i) must(db.search(query), "search");
    double ours = seconds_since(start) / searches;

    std::string select = fmt::format(
        "SELECT n.path, n.title, snippet(notes_fts, 1, '<mark>', '</mark>', '...', 32) FROM notes_fts f "
        "JOIN notes n ON n.id = f.rowid WHERE notes_fts MATCH {} ORDER BY rank LIMIT 50;\n",
        quote(query));
    double theirs = shell_per_query(shell, index, work, select, searches);
    print_ratio(fmt::format("search, {} {} ({} hits)", name, query, hits), ours, theirs, "ms", 1000);
  }

  // A typed wiki link asks the index for the notes of one file name; beside
  // the shell listing every note's path, which is what it must never need.
  {
    const std::string& some = paths[paths.size() / 2];
    const std::string file = some.substr(some.rfind('/') + 1);
    std::size_t found = must(db.notes_named(file), "notes_named").size();
    auto start = Clock::now();
    for (int i = 0; i < searches; ++i) must(db.notes_named(file), "notes_named");
    double ours = seconds_since(start) / searches;
    double theirs = shell_per_query(shell, index, work, "SELECT path FROM notes;\n", searches);
    print_ratio(fmt::format("notes named {} ({} found), beside listing every path", file, found), ours, theirs, "ms", 1000);
  }
  return 0;
}
