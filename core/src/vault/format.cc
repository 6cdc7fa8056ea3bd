#include "brenik/vault/format.h"

#include <fmt/format.h>

namespace brenik::vault {

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

void append_meta(std::string& out, std::string_view name, std::string_view content) {
  out += "\n  <meta name=\"brenik:";
  out += html_escape(name);
  out += "\" content=\"";
  out += html_escape(content);
  out += "\">";
}

}  // namespace

std::string serialize_note(const NoteMeta& meta, std::string_view body) {
  const std::string modified = now_rfc3339();
  std::string out;
  out.reserve(body.size() + 512);
  out += "<!DOCTYPE html>\n<html>\n<head>";
  append_meta(out, "version", meta.version);
  append_meta(out, "title", meta.title);
  append_meta(out, "created", meta.created);
  append_meta(out, "modified", modified);
  if (!meta.tags.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < meta.tags.size(); ++i) {
      if (i > 0) joined += ',';
      joined += meta.tags[i];
    }
    append_meta(out, "tags", joined);
  }
  for (const auto& [name, value] : meta.extra) append_meta(out, name, value);
  out += "\n</head>\n<body>\n";
  out += body;
  out += "\n</body>\n</html>";
  return out;
}

std::string new_note_html(std::string_view title, std::string_view body) {
  NoteMeta meta;
  meta.version = "1";
  meta.title = std::string(title);
  meta.created = now_rfc3339();
  return serialize_note(meta, body);
}

std::string format_rfc3339(Timestamp t) {
  using namespace std::chrono;
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<nanoseconds> hms{t - day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  const auto nanos = hms.subseconds().count();
  if (nanos % 1'000'000 == 0) {
    if (nanos != 0) out += fmt::format(".{:03}", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0) {
    out += fmt::format(".{:06}", nanos / 1'000);
  } else {
    out += fmt::format(".{:09}", nanos);
  }
  out += "+00:00";
  return out;
}

std::string now_rfc3339() {
  return format_rfc3339(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

}  // namespace brenik::vault
