// Typed text as a full-text query that cannot fail to parse.
//
// The index takes full-text query syntax, in which ordinary text fails
// ("C++", "don't", "e-mail") or means something else (AND, NOT, a trailing
// "*"). Each word becomes a quoted phrase with its quotes doubled, so every
// character in it is plain text; the last word also matches as a prefix, so a
// word being typed finds its notes already. A word with no letter or number
// would match nothing and is dropped. The window's page has the same rule in
// its own language; both are held to web/src/lib/search-query-cases.json.
// Pure, safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace brenik {

// The query for typed text; empty when nothing in it can match.
std::string forgiving_query(std::string_view typed);

// The same words with no prefix: the text as typed, literally. A prefix of a
// short word ("C++" is the word "c") matches every word that begins with it,
// so a search that runs both lists the literal hits first.
std::string literal_query(std::string_view typed);

}  // namespace brenik
