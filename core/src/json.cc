/*
 * Checks UTF-8, writes text as JSON string literals, replaces bad UTF-8 with U+FFFD, and turns
 * vault records into ordered JSON. All three text functions share valid_sequence, and scan ASCII
 * eight bytes at a time with word tricks. append_json_string copies plain runs whole and escapes
 * quotes, backslashes and control bytes. At the first invalid sequence it drops what it wrote and
 * starts again on utf8_lossy's output. The to_json overloads write each field under a key in a
 * fixed order, and absent optional text becomes null.
 */
#include "brenik/json.h"

#include <cstdint>
#include <cstring>

namespace brenik {
namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid; on
// failure *consumed is the length of the maximal invalid subpart (at least 1).
std::size_t valid_sequence(std::string_view s, std::size_t i, std::size_t* consumed) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  // The caller must ensure i < s.size(). Lead bytes C0, C1 and F5 to FF fall to the last branch
  // and return 0.
  const unsigned char b0 = byte(i);
  *consumed = 1;
  if (b0 < 0x80) return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    // Narrowing the second byte's range rejects overlong forms, surrogates and code points above
    // U+10FFFF. For example, E0 80 80 fails because 0x80 is below lo, and ED A0 80 fails because
    // 0xA0 is above hi, with consumed left at 1.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    // A sequence cut off by the end of input counts its valid prefix. For example, E2 82 at the
    // end gives consumed 2, so utf8_lossy writes a single U+FFFD for both bytes.
    if (i + k >= s.size()) return 0;
    const unsigned char b = byte(i + k);
    const unsigned char min = k == 1 ? lo : 0x80;
    const unsigned char max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return 0;
    *consumed = k + 1;
  }
  return len;
}

constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighBits = 0x8080808080808080u;

std::uint64_t word_at(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Whether any byte of w is below n (n at most 128).
constexpr bool has_less(std::uint64_t w, std::uint64_t n) { return ((w - kOnes * n) & ~w & kHighBits) != 0; }
// XOR turns each byte equal to b into zero, and has_less(…, 1) then finds it. has_less works
// because subtracting n borrows into a byte's high bit only when that byte is below n, and & ~w
// masks bytes whose high bit was already set.
constexpr bool has_byte(std::uint64_t w, unsigned char b) { return has_less(w ^ (kOnes * b), 1); }

// Whether eight bytes are all ASCII that a JSON string holds as it is.
constexpr bool plain_word(std::uint64_t w) {
  return (w & kHighBits) == 0 && !has_less(w, 0x20) && !has_byte(w, '"') && !has_byte(w, '\\');
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  // Text is mostly ASCII: eight bytes at a time while it is.
  while (i + 8 <= bytes.size() && (word_at(bytes.data() + i) & kHighBits) == 0) i += 8;
  while (i < bytes.size()) {
    std::size_t consumed;
    const std::size_t n = valid_sequence(bytes, i, &consumed);
    // Any invalid sequence fails the whole input at once.
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void append_json_string(std::string& out, std::string_view text) {
  // One pass: runs of plain text are copied whole, found eight bytes at a
  // time; text that is not valid UTF-8 starts again from its lossy form.
  const std::size_t start = out.size();
  out += '"';
  const char* const data = text.data();
  std::size_t plain_from = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // Plain bytes are not copied yet; plain_from marks where the uncopied run starts.
    if (i + 8 <= text.size() && plain_word(word_at(data + i))) {
      i += 8;
      continue;
    }
    const auto c = static_cast<unsigned char>(data[i]);
    if (c >= 0x80) {
      std::size_t consumed;
      const std::size_t n = valid_sequence(text, i, &consumed);
      if (n == 0) {
        // This removes the opening quote and everything appended so far. utf8_lossy returns valid
        // UTF-8, so the second pass never comes back here.
        out.resize(start);
        append_json_string(out, utf8_lossy(text));
        return;
      }
      i += n;
      continue;
    }
    if (c != '"' && c != '\\' && c >= 0x20) {
      ++i;
      continue;
    }
    // The pending plain run must be written before the escape that follows it.
    out.append(data + plain_from, i - plain_from);
    plain_from = ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
      }
    }
  }
  out.append(data + plain_from, text.size() - plain_from);
  out += '"';
}

std::string utf8_lossy(std::string_view bytes) {
  // Valid input comes back as an unchanged copy.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t consumed;
    const std::size_t n = valid_sequence(bytes, i, &consumed);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Each maximal invalid subpart becomes one U+FFFD. For example, F0 9F 41 has consumed 2,
      // giving one U+FFFD followed by 'A'.
      i += consumed;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

namespace {
nlohmann::ordered_json optional_text(const std::optional<std::string>& v) {
  // An absent value keeps its key, with null as the value.
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
}  // namespace

nlohmann::ordered_json to_json(const vault::NoteRecord& r) {
  nlohmann::ordered_json j;
  j["id"] = r.id;
  j["path"] = r.path;
  j["title"] = r.title;
  j["created"] = r.created;
  j["modified"] = r.modified;
  j["tags"] = r.tags;
  j["body_text"] = r.body_text;
  j["accent"] = optional_text(r.accent);
  j["cover_image"] = optional_text(r.cover_image);
  j["subtitle"] = optional_text(r.subtitle);
  return j;
}

nlohmann::ordered_json to_json(const vault::SearchResult& r) {
  nlohmann::ordered_json j;
  j["path"] = r.path;
  j["title"] = r.title;
  j["snippet"] = r.snippet;
  return j;
}

nlohmann::ordered_json to_json(const vault::BrokenLink& r) {
  nlohmann::ordered_json j;
  j["source_path"] = r.source_path;
  j["target_name"] = r.target_name;
  return j;
}

nlohmann::ordered_json to_json(const vault::NoteMeta& m) {
  nlohmann::ordered_json j;
  j["version"] = m.version;
  j["title"] = m.title;
  j["created"] = m.created;
  j["modified"] = m.modified;
  // Starting from an empty array and an empty object makes no tags write [] and no extras write
  // {}, not null.
  j["tags"] = nlohmann::ordered_json::array();
  for (const auto& t : m.tags) j["tags"].push_back(t);
  j["extra"] = nlohmann::ordered_json::object();
  for (const auto& [k, v] : m.extra) j["extra"][k] = v;
  return j;
}

nlohmann::ordered_json to_json(const vault::NoteCover& c) {
  nlohmann::ordered_json j;
  j["accent"] = optional_text(c.accent);
  j["cover_image"] = optional_text(c.cover_image);
  j["subtitle"] = optional_text(c.subtitle);
  return j;
}

// An error is written only as its display string.
nlohmann::ordered_json to_json(const BrenikError& e) { return nlohmann::ordered_json(e.display()); }

}  // namespace brenik
