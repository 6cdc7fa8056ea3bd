#include "brenik/app/reply_json.h"

#include <fmt/format.h>

#include "brenik/json.h"

namespace brenik::app {
namespace {

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: fmt::format_to(std::back_inserter(out), "\\u{:04x}", c);
  }
}

void append_optional(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    append_json_string(out, *text);
  } else {
    out += "null";
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  std::string replaced;
  if (!is_valid_utf8(text)) {
    replaced = utf8_lossy(text);
    text = replaced;
  }
  out += '"';
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\' || c < 0x20) {
      out.append(text, plain_from, i - plain_from);
      append_escape(out, c);
      plain_from = i + 1;
    }
  }
  out.append(text, plain_from, text.size() - plain_from);
  out += '"';
}

std::string note_records_json(const std::vector<vault::NoteRecord>& notes) {
  std::size_t size = 2;
  for (const auto& n : notes) size += n.body_text.size() + n.title.size() + n.path.size() + 256;
  std::string out;
  out.reserve(size);
  out += '[';
  for (const auto& n : notes) {
    if (&n != notes.data()) out += ',';
    fmt::format_to(std::back_inserter(out), "{{\"id\":{},\"path\":", n.id);
    append_json_string(out, n.path);
    out += ",\"title\":";
    append_json_string(out, n.title);
    out += ",\"created\":";
    append_json_string(out, n.created);
    out += ",\"modified\":";
    append_json_string(out, n.modified);
    out += ",\"tags\":";
    append_json_string(out, n.tags);
    out += ",\"body_text\":";
    append_json_string(out, n.body_text);
    out += ",\"accent\":";
    append_optional(out, n.accent);
    out += ",\"cover_image\":";
    append_optional(out, n.cover_image);
    out += ",\"subtitle\":";
    append_optional(out, n.subtitle);
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace brenik::app
