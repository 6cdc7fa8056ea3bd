/*
 * Turns typed text into a query string: each white-space-separated word that holds a letter, digit
 * or private-use character is put in double quotes, and the quoted words are joined by single
 * spaces.
 */
#include "brenik/search_query.h"

#include "brenik/unicode.h"

namespace brenik {
namespace {

std::string quoted_words(std::string_view typed, bool last_as_prefix) {
  std::vector<std::string_view> words = split_white_space(typed);
  // Words made only of punctuation are dropped, so input of nothing but such words gives an empty
  // string.
  std::erase_if(words, [](std::string_view w) { return !has_token_character(w); });
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += '"';
    for (char c : words[i]) {
      // An inner quote is doubled, so the word `"c` becomes `"""c"`, and with last_as_prefix a
      // trailing '*' follows it.
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
    if (last_as_prefix && i + 1 == words.size()) out += '*';
  }
  return out;
}

}  // namespace

std::string forgiving_query(std::string_view typed) { return quoted_words(typed, true); }

std::string literal_query(std::string_view typed) { return quoted_words(typed, false); }

}  // namespace brenik
