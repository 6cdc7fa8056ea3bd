// Text from a vault made safe to print on a terminal.
//
// A note or a file name can hold control characters (spelled as character
// references in a note, or raw in a name); printed as they are, they clear
// the screen, set the window title or write the clipboard. Everything either
// program prints as plain text from a vault goes through terminal_safe. JSON
// output needs none of this: its writer escapes controls already.
#pragma once

#include <string>
#include <string_view>

namespace brenik {

// text with invalid UTF-8 replaced by U+FFFD (as utf8_lossy does) and every
// C0 control other than tab and line feed, DEL and every C1 control
// (U+0080-U+009F) written as a visible "\x" and two lower-case hexadecimal
// digits of its code point ("\x1b", "\x7f", "\x9b"). Everything else, the
// backslash included, is unchanged, so the result is a fixed point: passing
// it again changes nothing. Pure; safe on any thread.
std::string terminal_safe(std::string_view text);

}  // namespace brenik
