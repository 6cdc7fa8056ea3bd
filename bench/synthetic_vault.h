// A synthetic vault for benchmarks: N notes of about 4 KB in our note format,
// each with five links to other notes, two tags and a few paragraphs, spread
// over 50 folders, and a Markdown twin of each (front matter, [[wiki]] and
// [[target|alias]] links) for import benchmarks. Deterministic for a seed.
// With no folders every note lies at the top of the vault.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace brenik::bench {

struct SyntheticNote {
  std::string path;  // vault-relative, "folder-07/note-00042.html"
  std::string html;
  std::string markdown;
};

inline constexpr int kFolders = 50;

// Note `index` of a vault of `count` notes.
SyntheticNote synthetic_note(int index, int count, std::uint64_t seed, int folders = kFolders);

// Writes the vault to root/vault and the Markdown twins to root/markdown.
void write_synthetic_vault(const std::filesystem::path& root, int count, std::uint64_t seed,
                           int folders = kFolders);

// Every .html file under dir, read whole, in a fixed order.
std::vector<std::string> read_notes(const std::filesystem::path& dir);

}  // namespace brenik::bench
