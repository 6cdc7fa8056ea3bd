// The recursive walk behind `import` and `watch --initial`: every regular file
// below a folder, depth first, each folder's entries in the order the system
// lists them (nothing sorted).
//
// Links to folders are not followed (a root that is a link is); a link to a
// regular file counts as one. A folder that cannot be listed (one gone
// meanwhile aside) and an entry that is neither a folder nor a regular file
// are passed over, and reported to the caller, who says what matters; other
// entries that cannot be read are passed over without a report, and a root
// that is no readable folder yields nothing else.
// Which folders to leave out is the caller's choice: the walkers of the
// commands differ on purpose. A folder's entries are read whole before the
// walk descends, so no folder handle stays open below it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fs.h"

namespace brenik::cli::tree_walk {

struct File {
  std::string path;  // the root as given joined with rel
  std::string rel;   // below the root, '/'-separated; bytes as the system gave them
  std::string name;  // the last component
};

// true when the name's extension (the text after its last '.', which must not
// be its first character) is exactly ext.
bool has_extension(std::string_view name, std::string_view ext);

// The name without its extension ("plan.md" -> "plan"; ".md" stays).
std::string_view stem(std::string_view name);

// What a walk passed over: a folder it could not list to its end (error:
// its errno), or an entry that is neither a folder nor a regular file, nor a
// link to one (error 0).
struct PassedOver {
  std::string path;  // the root as given joined with rel
  std::string rel;   // "" for the root itself
  std::string name;  // the last component
  int error = 0;
};

// A passed_over that ignores what it hears.
struct IgnorePassedOver {
  void operator()(PassedOver&&) const {}
};

namespace detail {
using Entries = std::vector<std::pair<std::string, unsigned char>>;  // name, d_type
inline constexpr unsigned char kOther = 0, kFolder = 1, kFile = 2, kSilent = 3;
// The folder's entries but "." and ".."; those read before a failure, whose
// errno goes to *error (0 when there was none, or when the folder is gone).
Entries read_folder(const std::string& folder, int* error);
// kFolder for a folder (not a link to one), kFile for a regular file or a
// link to one, kSilent for what is passed over without a word (an entry gone
// meanwhile, a dangling link, a link to a folder), else kOther.
unsigned char classify(const std::string& path, unsigned char d_type);
}  // namespace detail

// Calls visit(File&&) for each regular file. skip_folder(rel) is asked for
// every folder below the root; true leaves it out. visit returns true to go
// on; the walk returns false when visit stopped it. passed_over(PassedOver&&)
// hears of what the walk could not take.
template <class SkipFolder, class Visit, class PassedOverFn = IgnorePassedOver>
bool walk(const std::string& root, SkipFolder&& skip_folder, Visit&& visit, PassedOverFn&& passed_over = {}) {
  struct Frame {
    std::string path, rel;
    detail::Entries entries;
    std::size_t next = 0;
  };
  std::vector<Frame> frames;
  auto listed = [&](const std::string& path, const std::string& rel, std::string_view name) {
    int error = 0;
    detail::Entries entries = detail::read_folder(path, &error);
    if (error != 0) passed_over(PassedOver{path, rel, std::string(name), error});
    return entries;
  };
  frames.push_back(Frame{root, "", listed(root, "", "")});
  while (!frames.empty()) {
    Frame& top = frames.back();
    if (top.next == top.entries.size()) {
      frames.pop_back();
      continue;
    }
    const auto& [name, d_type] = top.entries[top.next++];
    std::string path = fs::join(top.path, name);
    std::string rel = top.rel.empty() ? name : top.rel + "/" + name;
    const unsigned char type = detail::classify(path, d_type);
    if (type == detail::kFolder) {
      if (skip_folder(std::string_view(rel))) continue;
      detail::Entries entries = listed(path, rel, name);
      frames.push_back(Frame{std::move(path), std::move(rel), std::move(entries)});  // invalidates top
    } else if (type == detail::kFile) {
      std::string file_name = name;
      if (!visit(File{std::move(path), std::move(rel), std::move(file_name)})) return false;
    } else if (type == detail::kOther) {
      std::string entry_name = name;
      passed_over(PassedOver{std::move(path), std::move(rel), std::move(entry_name), 0});
    }
  }
  return true;
}

}  // namespace brenik::cli::tree_walk
