// The cases of the wiki-link rule, shared by the tests of the resolver itself
// and of the desktop's resolve_link, so the import and the editor are held to
// the same table. Notes are named by their vault path without extension.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace brenik::testing {

inline const std::vector<std::string> kLinkNotes = {
    "Create a vault", "Getting started/Create a vault", "Getting started/Sync & Backup",
    "Reference/Index", "Notes/Index", "Notes/deep/Index", "Why?", "\xC3\x84rger",
    "Reference/C#", "a/b/Leaf", "Deep/er/est/Leaf",
};

struct LinkCase {
  const char* target;
  const char* from;  // the linking note; "" for a note that has no file yet
  std::optional<std::string> note;
};

inline const std::vector<LinkCase> kLinkCases = {
    // By name: same folder first, then nearest, then the least deep, then the shortest path.
    {"Create a vault", "Getting started/Sync & Backup", "Getting started/Create a vault"},
    {"Create a vault", "Reference/Index", "Create a vault"},
    {"Index", "Reference/Why not", "Reference/Index"},
    {"Index", "Notes/deep/x", "Notes/deep/Index"},
    {"Index", "top", "Notes/Index"},
    {"Index", "Other/x", "Notes/Index"},
    {"Leaf", "Deep/er/x", "Deep/er/est/Leaf"},
    {"Leaf", "top", "a/b/Leaf"},
    // Letter case, a note file's extension, surrounding spaces, punctuation and other scripts.
    {"create A VAULT", "Reference/Index", "Create a vault"},
    {"sync & backup.MD", "top", "Getting started/Sync & Backup"},
    {"Notes/Index.html", "top", "Notes/Index"},
    {" Why? ", "top", "Why?"},
    {"\xC3\xA4RGER", "top", "\xC3\x84rger"},
    // By path: from the top, relative to the linking note, or the end of a path.
    {"Notes/Index", "Reference/Why not", "Notes/Index"},
    {"notes/deep/index", "top", "Notes/deep/Index"},
    {"/Reference/Index", "Notes/Index", "Reference/Index"},
    {"../Reference/Index", "Notes/x", "Reference/Index"},
    {"./deep/Index", "Notes/x", "Notes/deep/Index"},
    {"b/leaf", "top", "a/b/Leaf"},
    {"er/est/Leaf", "a/x", "Deep/er/est/Leaf"},
    {"../../x", "Notes/x", std::nullopt},
    {"Getting/Create a vault", "top", std::nullopt},
    // Headings and blocks name the note; alone they name the linking note.
    {"Create a vault#Step one", "Getting started/x", "Getting started/Create a vault"},
    {"Create a vault^b1", "top", "Create a vault"},
    {"Create a vault#^b1", "top", "Create a vault"},
    {"Notes/Index#Top", "top", "Notes/Index"},
    {"#Heading", "Notes/x", "Notes/x"},
    {"^block", "Notes/x", "Notes/x"},
    {"#Heading", "", std::nullopt},
    {"C#", "top", "Reference/C#"},
    // A table's escaped bar before an alias.
    {"Why?\\", "top", "Why?"},
    // Nothing of that name.
    {"Missing", "top", std::nullopt},
    {"Missing#Index", "top", std::nullopt},
    {"diagram.png", "top", std::nullopt},
    {"  ", "top", std::nullopt},
};

}  // namespace brenik::testing
