// Any search text gives results or a Database error, never a crash. The same
// bytes are also indexed as a note and used as a folder prefix, so odd text
// reaches the tokenizer and the prefix rewrites too.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "brenik/vault/db.h"
#include "brenik/vault/sqlite.h"

using brenik::ErrorKind;
using brenik::vault::VaultDb;

namespace {

std::string g_root;
VaultDb* g_db = nullptr;

void remove_vault() {
  delete g_db;
  g_db = nullptr;
  std::error_code ec;
  std::filesystem::remove_all(g_root, ec);
}

[[noreturn]] void die(const char* what, const brenik::BrenikError& e) {
  std::fprintf(stderr, "%s: %s\n", what, e.display().c_str());
  std::abort();
}

brenik::vault::NoteMeta meta(std::string title) {
  brenik::vault::NoteMeta m;
  m.version = "1";
  m.title = std::move(title);
  m.tags = {"fuzz", "tag"};
  return m;
}

// Only the engine may refuse: anything else is a fault.
template <class R>
void expect_ok_or_database(const R& r, const char* what) {
  if (!r && r.error().kind() != ErrorKind::Database) die(what, r.error());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (std::filesystem::temp_directory_path() / "brenik-search-fuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  g_root = pattern;
  auto db = VaultDb::open(g_root);
  if (!db) die("open", db.error());
  g_db = new VaultDb(std::move(*db));
  const char* bodies[] = {"the quick brown fox", "jumps over the lazy dog", "caf\xc3\xa9 na\xc3\xafve r\xc3\xa9sum\xc3\xa9",
                          "<p>markup <b>stays</b></p>", "numbers 123 456 and x_y"};
  int i = 0;
  for (const char* body : bodies) {
    auto s = g_db->upsert_note("seed/n" + std::to_string(i++) + ".html", meta("Seed"), body, {"seed/n0"}, {});
    if (!s) die("seed", s.error());
  }
  std::atexit(remove_vault);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto hits = g_db->search(text);
  expect_ok_or_database(hits, "search");
  if (hits && hits->size() > 50) std::abort();

  // A bounded set of paths, so the index stays small however long the run.
  std::string path = "f" + std::to_string(size % 8) + "/note.html";
  auto s = g_db->upsert_note(path, meta(std::string(text)), text, {std::string(text)}, {});
  expect_ok_or_database(s, "upsert");
  expect_ok_or_database(g_db->search(text), "search after upsert");
  expect_ok_or_database(g_db->rename_directory_prefix(text, "moved"), "rename");
  expect_ok_or_database(g_db->remove_notes_under_prefix("moved"), "remove");
  expect_ok_or_database(g_db->get_backlinks(text), "backlinks");

  auto check = brenik::vault::sql::exec(g_db->conn(),
                                        "INSERT INTO notes_fts(notes_fts, rank) VALUES('integrity-check', 1)");
  if (!check) die("integrity-check", check.error());
  return 0;
}
