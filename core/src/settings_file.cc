/*
 * Reads, checks and rewrites the settings JSON file. update takes an exclusive flock on a sibling
 * ".lock" file, loads the document, passes it to the caller's Change and writes the returned text
 * with write_replace. The lock lives in a local, so it is held until update returns. load tells a
 * missing, non-regular, blank or parsed file apart and refuses invalid UTF-8, nesting past
 * kMaxNesting and a member name repeated within one object. It also records the source text of
 * every floating-point number by its JSON Pointer place, so pretty can write numbers an edit left
 * unchanged exactly as they were spelled.
 */
#include "brenik/settings_file.h"

#include "brenik/files.h"
#include "brenik/json.h"
#include "brenik/terminal_text.h"
#include "brenik/unique_fd.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <set>
#include <string>
#include <vector>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brenik::settings_file {
namespace {

BrenikError too_deep() {
  return BrenikError::parse(fmt::format("settings.json is nested deeper than {} levels", kMaxNesting));
}

// A bare file name has no parent to make; existing folders are not an error for
// create_directories.
Status create_parent_folders(const std::filesystem::path& file) {
  if (file.parent_path().empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);  // mode 0777 before the umask
  if (ec) return fail(BrenikError::io(ec.value()));
  return {};
}

}  // namespace

// The parent folder is created first because open with O_CREAT cannot make a missing folder.
Result<Lock> Lock::acquire(const std::filesystem::path& settings_path) {
  if (auto made = create_parent_folders(settings_path); !made) return fail(made.error());
  const std::string lock_path = settings_path.string() + ".lock";
  // O_CLOEXEC keeps child processes from inheriting the descriptor and with it the lock.
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail(BrenikError::io(errno));
  // flock blocks until no other holder remains; an interrupting signal retries, and any other
  // failure closes the descriptor before returning so it is not leaked.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd);
    return fail(BrenikError::io(err));
  }
  return Lock(fd);
}

// The moved-from lock is left with -1, so only one destructor closes the descriptor.
Lock::Lock(Lock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

Lock::~Lock() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}

// A missing file and a non-regular, non-directory entry both give an empty optional rather than an
// error; a directory is an EISDIR error, and the caller tells the empty cases apart.
Result<std::optional<std::string>> read(const std::filesystem::path& settings_path) {
  struct stat st;
  // Any stat failure, not only a missing file, is treated as no file.
  if (::stat(settings_path.c_str(), &st) != 0) return std::optional<std::string>();
  auto not_a_file = [&] {
    // The path goes through terminal_safe, so control bytes in a file name cannot act on the
    // terminal.
    fmt::print(stderr, "{}", terminal_safe(fmt::format("Warning: {} is not a regular file; settings ignored\n", settings_path.native())));
    return std::optional<std::string>();
  };
  if (S_ISDIR(st.st_mode)) return fail(BrenikError::io(EISDIR));
  if (!S_ISREG(st.st_mode)) return not_a_file();
  // O_NONBLOCK and a second look at what was opened: a FIFO swapped in after
  // the check must not wait for a writer.
  UniqueFd fd(::open(settings_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.ok()) return fail(BrenikError::io(errno));
  // The type is checked again on the opened descriptor, since the entry may have changed between
  // stat and open.
  if (::fstat(fd.get(), &st) != 0) return fail(BrenikError::io(errno));
  if (!S_ISREG(st.st_mode)) return not_a_file();
  std::string text;
  char buf[16384];
  // Reads to end of file in 16 KiB pieces, retrying reads cut short by a signal.
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(BrenikError::io(errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(text));
}

// Counts open brackets outside string literals, skipping the byte after each backslash, so
// `"[[\"["` adds nothing to the depth. A closer at depth 0 is ignored, and malformed JSON is left
// for the parser to refuse.
Status check_nesting(std::string_view document) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < document.size(); ++i) {
    const char c = document[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // The opener that would make kMaxNesting + 1 containers open at once fails the check.
      if (++depth > kMaxNesting) return fail(too_deep());
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return {};
}

namespace {

// Escapes a member name as a JSON Pointer token in one pass: "a/b" becomes "a~1b" and "~1" becomes
// "~01".
std::string pointer_token(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

// Follows the place of each value as the parser walks the document, and
// keeps the text of its floating-point numbers.
class NumberTextReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Maps each float's place, such as "/a/1", to its literal text as it appears in the document.
  NumberTexts texts;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  // The place is taken before value() moves the array index on, so it names this element's own
  // position.
  bool number_float(number_float_t, const string_t& text) override {
    texts[place()] = text;
    return value();
  }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(false); }
  // The key is stored on the open object's frame, so the value that follows is placed under it.
  bool key(string_t& key) override {
    frames_.back().key = key;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_array() override { return close(); }
  // Returning false stops the parse, and sax_parse then reports failure.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct Frame {
    bool array;
    std::size_t index = 0;
    std::string key;
  };
  // Joins one token per open container: in {"a":[1, 2.5]} the float 2.5 is at "/a/1".
  std::string place() const {
    std::string out;
    for (const Frame& f : frames_) out += "/" + (f.array ? std::to_string(f.index) : pointer_token(f.key));
    return out;
  }
  // Only arrays need counting; in an object the stored key already names the value.
  bool value() {
    if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
    return true;
  }
  bool open(bool array) {
    frames_.push_back(Frame{array, 0, {}});
    return true;
  }
  // A closed container counts as one element of the array around it.
  bool close() {
    frames_.pop_back();
    return value();
  }
  std::vector<Frame> frames_;
};

// A float is written with its recorded text when that text reads back as the same double: recorded
// "1.50" with value 1.5 stays "1.50", while a new value 2.0 is dumped afresh. Other values are
// always dumped.
template <class Json>
void write_scalar(const Json& value, const std::string& place, const NumberTexts& texts, std::string& out) {
  if (value.is_number_float()) {
    if (auto it = texts.find(place); it != texts.end()) {
      // With exceptions off, a failed parse yields a discarded value, which is not a float, so the
      // fresh dump is used.
      const auto old = nlohmann::json::parse(it->second, nullptr, false);
      if (old.is_number_float() && old.template get<double>() == value.template get<double>()) {
        out += it->second;
        return;
      }
    }
  }
  // The strict handler makes dump throw on a string that is not valid UTF-8; pretty_any turns that
  // into a parse error.
  out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

// Written with an explicit stack: a document from outside may be nested
// deeper than the call stack allows (refused past kMaxNesting).
template <class Json>
Status write_pretty(const Json& root, const NumberTexts& texts, std::string& out) {
  // A container being written, the iterator to its next member, how many members are written and
  // its own place.
  struct Frame {
    const Json* value;
    typename Json::const_iterator it;
    std::size_t index;
    std::string place;
  };
  std::vector<Frame> stack;
  // Writes a value, or opens it and pushes its frame when it has members.
  auto enter = [&](const Json& value, std::string place) -> Status {
    if (!value.is_object() && !value.is_array()) {
      write_scalar(value, place, texts, out);
      return {};
    }
    // Empty containers are written inline, so no frame is needed for them.
    if (value.empty()) {
      out += value.is_object() ? "{}" : "[]";
      return {};
    }
    // The stack holds one frame per open container, so this refuses the container that would
    // exceed kMaxNesting.
    if (stack.size() >= kMaxNesting) return fail(too_deep());
    out += value.is_object() ? "{\n" : "[\n";
    stack.push_back(Frame{&value, value.cbegin(), 0, std::move(place)});
    return {};
  };
  // The root's place is empty, so top-level members get places such as "/name". {"a":[1]} comes
  // out as `{\n  "a": [\n    1\n  ]\n}` with no trailing newline.
  if (auto entered = enter(root, ""); !entered) return entered;
  while (!stack.empty()) {
    Frame& top = stack.back();
    const std::size_t depth = stack.size() - 1;
    const bool object = top.value->is_object();
    // The closing bracket goes on its own line, indented by two spaces per level of the
    // container's depth.
    if (top.it == top.value->cend()) {
      stack.pop_back();
      out += "\n" + std::string(2 * depth, ' ') + (object ? "}" : "]");
      continue;
    }
    // Every member after the first is preceded by a comma and a line break.
    if (top.index > 0) out += ",\n";
    out += std::string(2 * (depth + 1), ' ');
    std::string child = top.place + "/";
    if (object) {
      // The key is dumped as a JSON string, so quotes and control characters in it are escaped.
      out += Json(top.it.key()).dump(-1, ' ', false, Json::error_handler_t::strict) + ": ";
      child += pointer_token(top.it.key());
    } else {
      child += std::to_string(top.index);
    }
    // The value is taken and the iterator advanced before enter, because enter may push a frame,
    // reallocate the stack and leave top dangling.
    const Json& value = *top.it;
    ++top.it;
    ++top.index;
    if (auto entered = enter(value, std::move(child)); !entered) return entered;  // top may be gone now
  }
  return {};
}

}  // namespace

// A document the SAX pass cannot parse gives an empty map, so pretty then dumps every float
// afresh.
NumberTexts texts_of_numbers(std::string_view document) {
  NumberTextReader reader;
  if (!nlohmann::json::sax_parse(document, &reader)) return {};
  return std::move(reader.texts);
}

namespace {

// Converts any nlohmann exception thrown while writing, such as the strict UTF-8 check, into a
// parse error.
template <class Json>
Result<std::string> pretty_any(const Json& value, const NumberTexts& texts) {
  try {
    std::string out;
    if (auto written = write_pretty(value, texts, out); !written) return fail(written.error());
    return out;
  } catch (const nlohmann::json::exception& e) {
    return fail(BrenikError::parse(e.what()));
  }
}

}  // namespace

// With nlohmann::json members come out in sorted key order; with ordered_json they keep their
// insertion order.
Result<std::string> pretty(const nlohmann::json& value, const NumberTexts& texts) { return pretty_any(value, texts); }
Result<std::string> pretty(const nlohmann::ordered_json& value, const NumberTexts& texts) {
  return pretty_any(value, texts);
}

namespace {

// Paths are shown as lossy UTF-8 so messages stay printable text.
std::string shown(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

// Only ASCII white space counts; a file holding nothing else is Blank rather than a parse error.
bool blank(std::string_view text) { return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos; }

// The default parser keeps the last of two equal members and drops the
// other without a word; the callback sees every key of every object.
class RepeatedMembers {
 public:
  // The first name seen twice within one object; later repeats are not recorded.
  std::optional<std::string> repeated;

  // Frames mirror the nesting, one set of seen names per open object and nullopt per array, so
  // equal names in different objects do not clash. Returning true keeps every parsed value.
  bool operator()(int, nlohmann::ordered_json::parse_event_t event, nlohmann::ordered_json& parsed) {
    using Event = nlohmann::ordered_json::parse_event_t;
    switch (event) {
      case Event::object_start: frames_.emplace_back(std::in_place); break;
      case Event::array_start: frames_.emplace_back(std::nullopt); break;
      case Event::object_end:
      case Event::array_end:
        if (!frames_.empty()) frames_.pop_back();
        break;
      case Event::key:
        if (!frames_.empty() && frames_.back() && !frames_.back()->insert(parsed.get<std::string>()).second &&
            !repeated) {
          repeated = parsed.get<std::string>();
        }
        break;
      case Event::value: break;
    }
    return true;
  }

 private:
  std::vector<std::optional<std::set<std::string>>> frames_;  // nullopt for an array
};

}  // namespace

Result<Document> load(const std::filesystem::path& settings_path) {
  // Prefixes the path to the message and keeps the operating-system error code.
  auto named = [&](const BrenikError& e) {
    return BrenikError::io_message(fmt::format("{}: {}", shown(settings_path), e.message()), e.os_error());
  };
  struct stat st;
  // Presence is taken before read, because read returns the same empty optional for a missing and
  // a non-regular file.
  const bool present = ::stat(settings_path.c_str(), &st) == 0;
  auto text = read(settings_path);
  if (!text) return fail(named(text.error()));
  Document doc;
  if (!*text) {
    doc.found = present ? Document::Found::NotRegular : Document::Found::Missing;
    return doc;
  }
  // A blank file is reported before the UTF-8 and JSON checks, so it is never a parse failure.
  if (blank(**text)) {
    doc.found = Document::Found::Blank;
    return doc;
  }
  if (!is_valid_utf8(**text)) return fail(named(BrenikError::io_message("stream did not contain valid UTF-8")));
  auto parse_failure = [&](const std::string& reason) {
    return BrenikError::parse(fmt::format("{}: {}", shown(settings_path), reason));
  };
  // The depth check runs before the parse, so a document nested too deeply is refused without
  // being parsed.
  if (auto shallow = check_nesting(**text); !shallow) return fail(parse_failure(shallow.error().message()));
  RepeatedMembers members;
  try {
    // ordered_json keeps the members in file order.
    doc.value = nlohmann::ordered_json::parse(**text, std::ref(members));
  } catch (const nlohmann::json::exception& e) {
    return fail(parse_failure(e.what()));
  }
  // A repeated name fails the whole load, even though the parse itself succeeded.
  if (members.repeated) {
    return fail(parse_failure(fmt::format("the member \"{}\" appears twice in one object", *members.repeated)));
  }
  doc.found = Document::Found::Text;
  // A second, SAX pass over the same text records the float spellings for pretty.
  doc.numbers = texts_of_numbers(**text);
  return doc;
}

// A failed load or a non-regular file goes in unusable and is reported ahead of a lock failure;
// only a usable document is passed to change, and only with the lock held is the result written.
Updated update(const std::filesystem::path& settings_path, const Change& change) {
  Updated out;
  auto lock = Lock::acquire(settings_path);
  auto doc = load(settings_path);
  if (!doc) {
    out.unusable = doc.error();
  } else if (doc->found == Document::Found::NotRegular) {
    out.unusable = BrenikError::io_message(fmt::format("{} is not a regular file; left alone", shown(settings_path)));
  } else if (!lock) {
    out.written = fail(lock.error());
  } else if (auto text = change(*doc); !text) {
    out.written = fail(text.error());
  } else {
    out.written = write_replace(settings_path, *text);
  }
  return out;
}

Status write_replace(const std::filesystem::path& settings_path, std::string_view text) {
  // The folders are made again here, since write_replace can also be called without update.
  if (auto made = create_parent_folders(settings_path); !made) return made;
  return files::replace_contents(settings_path, text);
}

}  // namespace brenik::settings_file
