#include "brenik/vault/link_resolver.h"

#include <tuple>

#include "brenik/unicode.h"

namespace brenik::vault {
namespace {

std::string_view last_component(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The folders of a note's name, outermost first.
std::vector<std::string_view> folders_of(std::string_view path) {
  std::vector<std::string_view> folders;
  for (std::size_t slash; (slash = path.find('/')) != std::string_view::npos;) {
    folders.push_back(path.substr(0, slash));
    path.remove_prefix(slash + 1);
  }
  return folders;
}

bool ends_with_ascii_folded(std::string_view name, std::string_view lower_suffix) {
  if (name.size() < lower_suffix.size()) return false;
  const std::string_view end = name.substr(name.size() - lower_suffix.size());
  for (std::size_t i = 0; i < end.size(); ++i) {
    char c = end[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_suffix[i]) return false;
  }
  return true;
}

// The name without the extension of a note file, when it carries one.
std::string_view without_extension(std::string_view name) {
  for (std::string_view ext : {".md", ".html"}) {
    if (ends_with_ascii_folded(name, ext)) return name.substr(0, name.size() - ext.size());
  }
  return name;
}

// "a/./b/../c" -> "a/c"; nothing when it climbs above the top.
std::optional<std::string> normalise(std::string_view path) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = path.find('/');
    const std::string_view part = path.substr(0, at);
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (at == std::string_view::npos) break;
    path.remove_prefix(at + 1);
  }
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

// Of the candidates, the note nearest `from`: fewest folders climbed up from
// the linking note and down to the candidate, then the least deep, then the
// shortest name, then the first in byte order.
std::optional<std::string> nearest(const std::vector<const std::string*>& candidates, std::string_view from) {
  const std::vector<std::string_view> here = folders_of(from);
  const std::string* best = nullptr;
  std::tuple<std::size_t, std::size_t, std::size_t> best_key;
  for (const std::string* note : candidates) {
    const std::vector<std::string_view> there = folders_of(*note);
    std::size_t common = 0;
    while (common < here.size() && common < there.size() && here[common] == there[common]) ++common;
    const auto key = std::make_tuple(here.size() - common + there.size() - common, there.size(), note->size());
    if (best == nullptr || key < best_key || (key == best_key && *note < *best)) {
      best = note;
      best_key = key;
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

// The note a name (no heading) stands for.
Result<std::optional<std::string>> find(std::string_view name, std::string_view from, const NoteNames& notes) {
  name = without_extension(trim_white_space(name));
  if (name.empty()) return std::nullopt;
  const bool by_name = name.find('/') == std::string_view::npos;
  std::optional<std::string> path;
  if (by_name) {
    path = std::string(name);
  } else if (name.starts_with("./") || name.starts_with("../")) {
    const std::string_view folder = from.substr(0, from.size() - last_component(from).size());
    path = normalise(std::string(folder) + std::string(name));
  } else {
    path = normalise(name);
  }
  if (!path || path->empty()) return std::nullopt;

  const std::string_view file = last_component(*path);
  auto named = notes.named(file);
  if (!named) return fail(std::move(named).error());
  const std::string folded_file = fold_case(file);
  const std::string folded_path = fold_case(*path);
  // By name: every note of that file name. By path: the one at that path,
  // else those whose path ends with it.
  std::vector<const std::string*> exact;
  std::vector<const std::string*> ending;
  for (const std::string& note : *named) {
    if (fold_case(last_component(note)) != folded_file) continue;
    const std::string folded = fold_case(note);
    if (by_name || folded == folded_path) {
      exact.push_back(&note);
    } else if (folded.ends_with(folded_path) && folded[folded.size() - folded_path.size() - 1] == '/') {
      ending.push_back(&note);
    }
  }
  return nearest(exact.empty() ? ending : exact, from);
}

}  // namespace

Result<std::optional<std::string>> resolve_link(std::string_view target, std::string_view from,
                                                const NoteNames& notes) {
  // "[[note\|alias]]" is how a link with an alias is written inside a table.
  if (target.ends_with('\\')) target.remove_suffix(1);
  auto whole = find(target, from, notes);
  if (!whole || *whole) return whole;
  const auto cut = target.find_first_of("#^");
  if (cut == std::string_view::npos) return std::nullopt;
  const std::string_view note = trim_white_space(target.substr(0, cut));
  if (note.empty()) {
    if (from.empty()) return std::nullopt;
    return std::string(from);
  }
  return find(note, from, notes);
}

LinkResolver::LinkResolver(std::vector<std::string> notes) : notes_(std::move(notes)) {
  for (std::size_t i = 0; i < notes_.size(); ++i) by_name_[fold_case(last_component(notes_[i]))].push_back(i);
}

Result<std::vector<std::string>> LinkResolver::named(std::string_view name) const {
  std::vector<std::string> out;
  const auto it = by_name_.find(fold_case(name));
  if (it == by_name_.end()) return out;
  out.reserve(it->second.size());
  for (const std::size_t i : it->second) out.push_back(notes_[i]);
  return out;
}

std::optional<std::string> LinkResolver::resolve(std::string_view target, std::string_view from) const {
  auto found = resolve_link(target, from, *this);
  return found ? *found : std::nullopt;
}

}  // namespace brenik::vault
