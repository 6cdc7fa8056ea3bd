// Which note a typed wiki link names, the same way for both programs: the
// import resolves the links of a Markdown tree with it, the desktop the links
// a person types in the editor.
//
// Notes are named by their vault path without extension ("a/b/Plan" for
// a/b/Plan.html or a/b/Plan.md). A link's target names a note
//   - by file name anywhere in the vault ("Plan": letter case ignored, a
//     trailing ".md" or ".html" allowed; of several, the one nearest the
//     linking note's folder, then the one least deep, then the shortest path);
//   - by path ("a/b/Plan" from the top, "/a/b/Plan", relative to the linking
//     note with "./" or "../", or the end of a path: "b/Plan");
//   - with a heading or block ("Plan#Step", "Plan^b1"): the note itself, and
//     "#Step" alone the linking note.
// A target that names no note resolves to nothing; callers keep it as written.
//
// Where the notes come from is the caller's: NoteNames answers which notes
// may carry a file name, from memory (LinkResolver, for a tree known whole)
// or from the index (the desktop), so nothing lists every note per link.
// Pure functions over the NoteNames given; safe on any thread as far as the
// NoteNames is.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "brenik/error.h"

namespace brenik::vault {

class NoteNames {
 public:
  virtual ~NoteNames() = default;
  // The notes whose file name (the last component of the note's name) is
  // `name` without regard to letter case. More may come back, never fewer:
  // the resolver compares the names itself.
  virtual Result<std::vector<std::string>> named(std::string_view name) const = 0;
};

// The note `target` names when written in the note `from` (named as above;
// empty when the link stands in no note yet), or nothing. Fails only when
// `notes` does.
Result<std::optional<std::string>> resolve_link(std::string_view target, std::string_view from,
                                                const NoteNames& notes);

// The notes of a tree known whole, looked up by file name. Immutable once
// built; safe to share between threads.
class LinkResolver final : public NoteNames {
 public:
  explicit LinkResolver(std::vector<std::string> notes);

  Result<std::vector<std::string>> named(std::string_view name) const override;
  // resolve_link over these notes, which never fails.
  std::optional<std::string> resolve(std::string_view target, std::string_view from) const;

 private:
  std::vector<std::string> notes_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_name_;  // folded file name -> notes
};

}  // namespace brenik::vault
