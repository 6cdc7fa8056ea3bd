// Unicode white space and character counts on UTF-8 text.
//
// White space is the Unicode White_Space property (tab, line feed, carriage
// return, no-break space, ideographic space ...). A character is a Unicode
// scalar value; bytes that are not valid UTF-8 count one character each and
// are never white space. Pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brenik {

bool is_white_space(char32_t c);

// The text without white space at either end.
std::string_view trim_white_space(std::string_view text);

// The words of the text (split at runs of white space, empty ones dropped)
// joined with one space: trims and collapses all white space.
std::string collapse_white_space(std::string_view text);

// The pieces of the text between runs of white space; none are empty.
std::vector<std::string_view> split_white_space(std::string_view text);

// Whether the text holds a letter, a number or a private-use character: what
// the index's tokenizer keeps as part of a word (everything else separates).
bool has_token_character(std::string_view text);

std::size_t count_characters(std::string_view text);

// The longest prefix holding at most n characters.
std::string_view first_characters(std::string_view text, std::size_t n);

// Every character replaced by its simple case folding, for comparing names
// without regard to letter case ("Ärger" and "äRGER" fold alike); bytes that
// are not valid UTF-8 stay as they are.
std::string fold_case(std::string_view text);

}  // namespace brenik
