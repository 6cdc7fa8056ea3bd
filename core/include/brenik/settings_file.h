// Safe reads and writes of the shared settings document, for both programs.
//
// Writers hold an advisory lock (flock on a sibling "settings.json.lock") for
// the whole load-change-save, and replace the file by renaming a fully written
// temporary file of the same folder over it, so no reader ever sees it half
// written and two programs editing at once never lose each other's change.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "brenik/error.h"

namespace brenik::settings_file {

// Exclusive advisory lock on the document's sibling lock file, held until
// destroyed. Creates the document's folder when missing.
class Lock {
 public:
  static Result<Lock> acquire(const std::filesystem::path& settings_path);
  Lock(Lock&& other) noexcept;
  Lock& operator=(Lock&&) = delete;
  Lock(const Lock&) = delete;
  ~Lock();

 private:
  explicit Lock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The deepest nesting of arrays and objects a settings document may have.
// Deeper ones are refused by check_nesting and pretty (Parse "settings.json is
// nested deeper than 512 levels"), so they are never rewritten.
inline constexpr std::size_t kMaxNesting = 512;

// The whole file, or nullopt when no metadata can be read for the path. Only
// a regular file is read: a folder fails with Io EISDIR, anything else (a
// FIFO, a device) is treated as missing, with one warning line on standard
// error, and never waited on.
Result<std::optional<std::string>> read(const std::filesystem::path& settings_path);

// Refuses a document nested deeper than kMaxNesting, before it is parsed.
Status check_nesting(std::string_view document);

// Creates missing parent folders, writes text to a temporary file in the same
// folder, flushes it and renames it over settings_path.
Status write_replace(const std::filesystem::path& settings_path, std::string_view text);

// Numbers as a document wrote them. A JSON library reads `1e5` as a double
// and writes it back as `100000.0`; members a program does not own must keep
// their text. texts_of_numbers takes, for each number with a fraction or an
// exponent, its text by JSON pointer ("" when the document does not parse);
// pretty writes value with two-space indentation and object members in the
// order value holds them, giving each such number whose value at the same
// place is unchanged its old text. pretty fails with Parse on text that is
// not UTF-8 and on a value nested deeper than kMaxNesting.
using NumberTexts = std::map<std::string, std::string>;
NumberTexts texts_of_numbers(std::string_view document);
Result<std::string> pretty(const nlohmann::json& value, const NumberTexts& texts);
Result<std::string> pretty(const nlohmann::ordered_json& value, const NumberTexts& texts);

// The document as both programs read it. Whether it can be used is decided
// here alone, so the two programs agree on when it must be left alone.
struct Document {
  enum class Found {
    Missing,     // no metadata for the path
    Blank,       // empty or only white space
    NotRegular,  // a FIFO, a device ...: read as missing, never written over
    Text,        // value holds the document
  };
  Found found = Found::Missing;
  // The document, members in the file's order; an empty object unless Text.
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  NumberTexts numbers;
};

// Reads and parses the document. Fails when it exists and cannot be used,
// each error naming the file: Io when it cannot be read or is not UTF-8 (a
// folder included), Parse "{path}: {reason}" when it is nested deeper than
// kMaxNesting, is not JSON (the JSON reader's message) or holds a member
// twice in one object (the last one would silently win and the other be
// lost at the next write).
Result<Document> load(const std::filesystem::path& settings_path);

// Load, change, save under the lock. change gets the document as loaded and
// answers the whole new text. When the document exists and cannot be used
// (load's error, or Io "{path} is not a regular file; left alone"), change
// is not called and nothing is written: that is `unusable`. `written` holds
// any other failure: of the lock (change is then not called), of change
// (nothing written), or of the write.
using Change = std::function<Result<std::string>(Document&)>;
struct Updated {
  std::optional<BrenikError> unusable;
  Status written;
  // Both failures as one; unusable first.
  Status status() const { return unusable ? Status(fail(*unusable)) : written; }
};
Updated update(const std::filesystem::path& settings_path, const Change& change);

}  // namespace brenik::settings_file
