#include "notes_list.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "brenik/app/parallel.h"
#include "brenik/app/reply_json.h"
#include "brenik/app/scan.h"
#include "brenik/vault/sqlite.h"
#include "file_stamps.h"

namespace brenik::app {
namespace scanning {

// The sort compares the first 40 bytes of `modified` (a whole time as the
// notes write it, nanoseconds and offset included) as numbers kept in its key
// and reads the texts only when those tie, so a comparison chases no pointer
// into the notes.
std::vector<vault::NoteSummary> in_list_order(const std::vector<vault::NoteSummary*>& notes) {
  constexpr std::size_t kHead = 40;
  struct Key {
    std::array<std::uint64_t, kHead / 8> head;  // big-endian, zero-padded
    std::int64_t id;
    vault::NoteSummary* note;
  };
  std::vector<Key> order(notes.size());
  parallel_for(notes.size(), [&](std::size_t i) {
    const std::string& modified = notes[i]->modified;
    std::array<unsigned char, kHead> bytes{};
    std::memcpy(bytes.data(), modified.data(), std::min(modified.size(), kHead));
    Key& k = order[i];
    for (std::size_t w = 0; w < k.head.size(); ++w) {
      std::uint64_t word = 0;
      for (std::size_t b = 0; b < 8; ++b) word = word << 8 | bytes[w * 8 + b];
      k.head[w] = word;
    }
    k.id = notes[i]->id;
    k.note = notes[i];
  });
  // <0, 0, >0 as a's modified is before, equal to or after b's, byte by byte.
  auto compare_modified = [](const Key& a, const Key& b) -> int {
    if (a.head != b.head) return a.head < b.head ? -1 : 1;
    const std::string& ma = a.note->modified;
    const std::string& mb = b.note->modified;
    if (ma.size() <= kHead && mb.size() <= kHead) {
      // Equal heads: the shorter text is the start of the longer.
      return ma.size() == mb.size() ? 0 : ma.size() < mb.size() ? -1 : 1;
    }
    return ma.compare(mb);
  };
  std::sort(order.begin(), order.end(), [&](const Key& a, const Key& b) {
    const int c = compare_modified(a, b);
    return c != 0 ? c > 0 : a.id < b.id;
  });
  // Each move reads a note from wherever it lies: several threads wait for
  // memory better than one.
  std::vector<vault::NoteSummary> sorted(notes.size());
  parallel_for(order.size(), [&](std::size_t i) { sorted[i] = std::move(*order[i].note); });
  return sorted;
}

void sort_as_listed(std::vector<vault::NoteSummary>& notes) {
  std::vector<vault::NoteSummary*> each;
  each.reserve(notes.size());
  for (auto& n : notes) each.push_back(&n);
  notes = in_list_order(each);
}

}  // namespace scanning

Result<std::vector<vault::NoteSummary>> list_summaries(vault::VaultDb& db) {
  // One read transaction: the rows and the stamps as of one moment.
  if (auto s = vault::sql::exec(db.conn(), "BEGIN"); !s) return fail(s.error());
  struct EndRead {
    sqlite3* conn;
    ~EndRead() { (void)vault::sql::exec(conn, "COMMIT"); }
  } end{db.conn()};

  std::vector<vault::NoteSummary> out;
  scanning::Stamps stamps = scanning::read_stamps(db);
  std::vector<std::string> unstamped;
  auto listed = db.for_each_note_path([&](std::int64_t id, std::string&& path) -> Status {
    auto stamp = stamps.find(path);
    if (stamp == stamps.end()) {
      unstamped.push_back(std::move(path));
      return {};
    }
    vault::NoteSummary& n = out.emplace_back(std::move(stamp->second.stamp.note));
    n.id = id;
    return {};
  });
  if (!listed) return fail(listed.error());
  stamps.clear();
  // Rows no stamp stands for (written by other programs or of files gone):
  // their own body gives the summary.
  for (const std::string& path : unstamped) {
    auto row = db.get_note(path);
    if (!row) return fail(row.error());
    if (*row) out.push_back(summarize(**row));
  }
  scanning::sort_as_listed(out);
  return out;
}

}  // namespace brenik::app
