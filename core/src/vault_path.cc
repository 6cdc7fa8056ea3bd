/*
 * Splits, rebuilds and cuts slash-separated paths relative to a vault root. components drops empty
 * and "." pieces, and normalise rejoins what is left with single slashes. leaves_vault flags a
 * leading slash, any zero byte or any ".." piece. The other helpers cut or join at the last slash
 * only.
 */
#include "brenik/vault_path.h"

namespace brenik::vault_path {

std::vector<std::string_view> components(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // The <= lets a piece after the last slash be taken. For "a//./b/" the pieces are "a" and "b".
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(start, end - start);
    if (!part.empty() && part != ".") out.push_back(part);
    start = end + 1;
  }
  return out;
}

std::string normalise(std::string_view text) {
  std::string out;
  for (const std::string_view part : components(text)) {
    if (!out.empty()) out += '/';
    out.append(part);
  }
  return out;
}

bool leaves_vault(std::string_view text) {
  if (text.starts_with('/') || text.find('\0') != std::string_view::npos) return true;
  for (const std::string_view part : components(text)) {
    if (part == "..") return true;
  }
  return false;
}

// Only the first component is compared: ".brenik" and ".brenik/x" match, ".brenikx" does not.
bool in_index_folder(std::string_view normalised) { return normalised.substr(0, normalised.find('/')) == ".brenik"; }

std::string parent(std::string_view rel) {
  const auto slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(rel.substr(0, slash));
}

std::string last(std::string_view rel) {
  const auto slash = rel.rfind('/');
  return std::string(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
}

std::string join(std::string_view parent, std::string_view name) {
  if (parent.empty()) return std::string(name);
  std::string out(parent);
  out += '/';
  out.append(name);
  return out;
}

}  // namespace brenik::vault_path
