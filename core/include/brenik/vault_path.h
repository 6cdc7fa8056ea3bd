// Vault-relative paths as text: the one rule both programs use to read a
// path typed by a person, refuse one that leaves the vault, and normalise it
// before it is joined to the root or used as an index key. Pure functions,
// safe from any thread. Where a normalised path leads once links are
// followed is vault_fs.h's concern.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brenik::vault_path {

// The components of a "/"-separated path, without empty and "." ones.
std::vector<std::string_view> components(std::string_view text);
// "/"-joined components: no empty or "." component, no leading or trailing "/".
std::string normalise(std::string_view text);
// The text is absolute or has a ".." component, or holds a NUL byte.
bool leaves_vault(std::string_view text);
// The first component of a normalised path is the index's own folder.
bool in_index_folder(std::string_view normalised);

// The folder part and the last component of a normalised path.
std::string parent(std::string_view rel);
std::string last(std::string_view rel);
// "a/b" for parent "a" and name "b"; the name alone for an empty parent.
std::string join(std::string_view parent, std::string_view name);

}  // namespace brenik::vault_path
