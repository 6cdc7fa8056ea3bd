/*
 * Generates a reproducible benchmark vault: synthetic_note derives every note from the seed and
 * its own index alone. It emits the HTML in the vault's note format through vault::serialize_note,
 * plus a Markdown twin with the same title, tags, words and links. write_synthetic_vault makes the
 * folders first and then writes both versions of each note. read_notes reads every .html file
 * under a folder back in sorted path order.
 */
#include "synthetic_vault.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <string_view>

#include "brenik/vault/format.h"

namespace brenik::bench {
namespace {

constexpr std::array<std::string_view, 64> kWords = {
    "garden",  "river",   "lantern", "copper",   "meadow",   "signal",  "harbor",  "quiet",
    "orbit",   "ledger",  "thistle", "marble",   "compass",  "ember",   "willow",  "basalt",
    "cipher",  "drift",   "falcon",  "granite",  "horizon",  "island",  "juniper", "kestrel",
    "lattice", "mosaic",  "nectar",  "oyster",   "pepper",   "quarry",  "raven",   "saffron",
    "tundra",  "umber",   "velvet",  "walnut",   "yarrow",   "zephyr",  "anchor",  "bramble",
    "cobalt",  "dune",    "estuary", "fjord",    "glacier",  "heather", "indigo",  "jasper",
    "kelp",    "lichen",  "mangrove", "nimbus",  "obsidian", "prairie", "quill",   "reef",
    "sparrow", "timber",  "upland",  "vellum",   "wander",   "xylem",   "yonder",  "zinnia",
};

// splitmix64: small, fast and the same everywhere.
struct Rng {
  // Advanced by each next() call, so the whole output stream is fixed by its starting value.
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Reduces a draw modulo n, so n must be nonzero; word() picks one of the 64 entries of kWords.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  std::string_view word() { return kWords[below(kWords.size())]; }
};

// Vault-relative path without extension. Notes are spread over folders round-robin by index: index
// 107 with 50 folders gives "folder-07/note-00107". folders == 0 puts every note at the top level.
std::string note_slug(int index, int folders) {
  if (folders == 0) return fmt::format("note-{:05}", index);
  return fmt::format("folder-{:02}/note-{:05}", index % folders, index);
}

// Joins n words with single spaces and no leading or trailing space; n <= 0 yields an empty
// string.
std::string words(Rng& rng, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ' ';
    out += rng.word();
  }
  return out;
}

}  // namespace

SyntheticNote synthetic_note(int index, int count, std::uint64_t seed, int folders) {
  // Seeding from seed and index alone makes each note independent of the others, so any note can
  // be regenerated by itself. The draws below must stay in this order: moving one changes every
  // word after it for the same seed.
  Rng rng{seed * 1000003 + static_cast<std::uint64_t>(index)};
  std::string title = words(rng, 3);
  // Capitalizes the first letter; every entry of kWords starts with a lowercase ASCII letter, so
  // the shift stays a letter.
  title[0] = static_cast<char>(title[0] - 'a' + 'A');
  const std::array<std::string, 2> tags = {fmt::format("topic-{}", rng.below(40)), std::string(rng.word())};

  // Five paragraphs, each holding one link; a heading and a short list.
  std::string html, md;
  md = fmt::format("---\ntitle: \"{}\"\ntags: [{}, {}]\nauthor: bench\n---\n\n", title, tags[0], tags[1]);
  html += fmt::format("<h1>{}</h1>\n", title);
  md += fmt::format("# {}\n\n", title);
  // Every fifth note, starting at index 0, gets a cover image in both forms.
  if (index % 5 == 0) {
    html += fmt::format("<p><img src=\"images/cover-{}.png\" alt=\"cover\"></p>\n", index);
    md += fmt::format("![cover](images/cover-{}.png)\n\n", index);
  }
  for (int p = 0; p < 5; ++p) {
    // Link targets are drawn from the whole vault, the note itself included. max keeps below()
    // from taking a zero modulus when count is 0, which makes note 0 the target.
    const int target_index = static_cast<int>(rng.below(static_cast<std::size_t>(std::max(count, 1))));
    const std::string target = note_slug(target_index, folders);
    const std::string before = words(rng, 45), link_text = words(rng, 2), after = words(rng, 40);
    html += fmt::format("<p>{} <brenik-link target=\"{}\">{}</brenik-link> <strong>{}</strong>.</p>\n", before,
                        target, link_text, after);
    // Even paragraphs use the aliased [[target|text]] form and odd ones the plain [[target]] form,
    // so the Markdown twin exercises both. The HTML always carries the link text.
    if (p % 2 == 0) {
      md += fmt::format("{} [[{}|{}]] **{}**.\n\n", before, target, link_text, after);
    } else {
      md += fmt::format("{} [[{}]] **{}**.\n\n", before, target, after);
    }
    if (p == 2) {
      const std::string heading = words(rng, 2), a = words(rng, 6), b = words(rng, 6);
      html += fmt::format("<h2>{}</h2>\n<ul>\n<li>{}</li>\n<li>{}</li>\n</ul>\n", heading, a, b);
      md += fmt::format("## {}\n\n- {}\n- {}\n\n", heading, a, b);
    }
  }
  // Drops the final newline of the HTML body; the Markdown keeps its trailing blank line.
  html.pop_back();

  vault::NoteMeta meta;
  meta.version = "1";
  meta.title = title;
  // Each field follows the index: index 42 gives month 1 + 42 % 12 = 7, day 1 + 42 % 28 = 15 and
  // hour 42 % 24 = 18. Days stop at 28, so every month is valid.
  meta.created = fmt::format("2024-{:02}-{:02}T{:02}:00:00+00:00", 1 + index % 12, 1 + index % 28, index % 24);
  meta.tags = {tags[0], tags[1]};
  return {note_slug(index, folders) + ".html", vault::serialize_note(meta, html), md};
}

void write_synthetic_vault(const std::filesystem::path& root, int count, std::uint64_t seed, int folders) {
  namespace fs = std::filesystem;
  // Folders are made before any file, since opening an ofstream does not create missing parent
  // folders.
  fs::create_directories(root / "vault");
  fs::create_directories(root / "markdown");
  for (int f = 0; f < folders; ++f) {
    fs::create_directories(root / "vault" / fmt::format("folder-{:02}", f));
    fs::create_directories(root / "markdown" / fmt::format("folder-{:02}", f));
  }
  for (int i = 0; i < count; ++i) {
    const SyntheticNote note = synthetic_note(i, count, seed, folders);
    std::ofstream(root / "vault" / note.path, std::ios::binary) << note.html;
    fs::path md = root / "markdown" / note.path;
    // The Markdown twin keeps the note's relative path, with .html swapped for .md.
    md.replace_extension(".md");
    std::ofstream(md, std::ios::binary) << note.markdown;
  }
}

std::vector<std::string> read_notes(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().extension() == ".html") paths.push_back(entry.path());
  }
  // Directory iteration order is unspecified, so the paths are sorted to give the same order on
  // every run.
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> notes;
  notes.reserve(paths.size());
  for (const auto& p : paths) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    notes.push_back(text.str());
  }
  return notes;
}

}  // namespace brenik::bench
