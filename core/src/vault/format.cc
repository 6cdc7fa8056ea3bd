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

void append_meta(std::string& out, std::string_view lead, std::string_view name, std::string_view content) {
  out += lead;
  out += "<meta name=\"brenik:";
  out += html_escape(name);
  out += "\" content=\"";
  out += html_escape(content);
  out += "\">";
}

}  // namespace

std::string write_note(const NoteHead& head, std::string_view body, NoteLayout layout) {
  const bool lines = layout == NoteLayout::kLines;
  const std::string_view nl = lines ? "\n" : "";
  const std::string_view lead = lines ? "\n  " : "";
  std::string out;
  out.reserve(body.size() + 512);
  out.append("<!DOCTYPE html>").append(nl).append("<html>").append(nl).append("<head>");
  append_meta(out, lead, "version", head.version);
  append_meta(out, lead, "title", head.title);
  append_meta(out, lead, "created", head.created);
  append_meta(out, lead, "modified", head.modified);
  if (!head.tags.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < head.tags.size(); ++i) {
      if (i > 0) joined += ',';
      joined += head.tags[i];
    }
    append_meta(out, lead, "tags", joined);
  }
  for (const auto& [name, value] : head.extra) append_meta(out, lead, name, value);
  out.append(nl).append("</head>").append(nl).append("<body>").append(nl);
  out.append(body);
  out.append(nl).append("</body>").append(nl).append("</html>");
  return out;
}

std::string serialize_note(const NoteMeta& meta, std::string_view body, std::string_view modified) {
  return write_note(NoteHead{.version = meta.version,
                             .title = meta.title,
                             .created = meta.created,
                             .modified = modified,
                             .tags = meta.tags,
                             .extra = {meta.extra.begin(), meta.extra.size()}},
                    body);
}

std::string serialize_note(const NoteMeta& meta, std::string_view body) {
  return serialize_note(meta, body, now_rfc3339());
}

std::string new_note_html(std::string_view title, std::string_view body, std::string_view now) {
  return write_note(NoteHead{.version = "1", .title = title, .created = now, .modified = now}, body);
}

std::string new_note_html(std::string_view title, std::string_view body) {
  // modified is read at writing, after created, as for every other write.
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
