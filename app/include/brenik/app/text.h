// Text helpers of the desktop commands: file-name slugs, the searchable text
// of a note, note-window addresses, Unicode trimming and case folding.
//
// Pure functions over UTF-8 text; none fails, all are safe on any thread.
// Invalid UTF-8 in an input is read as U+FFFD.
#pragma once

#include <string>
#include <string_view>

#include "brenik/vault/text.h"

namespace brenik::app {

// The file-name slug of a title: lower-cased by the full Unicode mapping, every
// character that is neither alphabetic nor a number turned into "-", runs of
// "-" collapsed and "-" removed at both ends. Empty when the title holds no
// letter or number.
std::string slugify(std::string_view title);

// The searchable text of a body lives in core, shared with the command line.
using vault::searchable_text;

// Percent-encodes every byte but ASCII letters, digits and - . _ ~ /.
std::string url_encode(std::string_view text);

// Without Unicode white space (the White_Space property) at both ends.
std::string trim_unicode(std::string_view text);

// The full Unicode lower-case mapping (final sigma included).
std::string lower_case(std::string_view text);

}  // namespace brenik::app
