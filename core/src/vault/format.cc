/*
 * Writes notes as small HTML files whose head holds `brenik:` meta elements and whose body holds
 * the note text, and formats the UTC times they record. write_note lays out a fixed skeleton for a
 * fresh note. serialize_note_over rewrites an existing file instead, but falls back to write_note
 * when no body markers are found or when everything outside the body already matches that
 * skeleton. Otherwise read_head finds the head's meta elements, and write_over turns the new
 * entries into offset-sorted edits spliced into the old text, keeping the white space around the
 * body. now_rfc3339 supplies the modified time when the caller gives none.
 */
#include "brenik/vault/format.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "ascii.h"
#include "brenik/html/document.h"
#include "brenik/unicode.h"
#include "vault/body_markers.h"

namespace brenik::vault {

// Escapes the characters that could end a double-quoted attribute or open markup; single quotes
// pass through, since append_meta always double-quotes. The reserve allows one escape per eight
// bytes, e.g. 80 bytes reserve 90.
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

// The `brenik:` prefix is added here, so callers pass bare keys such as "title"; lead is "" or a
// newline plus indent written before the element.
void append_meta(std::string& out, std::string_view lead, std::string_view name, std::string_view content) {
  out += lead;
  out += "<meta name=\"brenik:";
  out += html_escape(name);
  out += "\" content=\"";
  out += html_escape(content);
  out += "\">";
}

// e.g. {"a", "b"} gives "a,b"; tags are not escaped here because append_meta escapes the joined
// string, and a comma inside a tag is written unchanged.
std::string joined_tags(std::span<const std::string> tags) {
  std::string joined;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i > 0) joined += ',';
    joined += tags[i];
  }
  return joined;
}

constexpr std::string_view kPrefix = "brenik:";

// is_html_space matches HTML's ASCII white space, while is_blank matches only spaces and tabs, so
// it never crosses a line.
bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A `brenik:` meta element of the head, by where it lies in the file.
struct HeadMeta {
  std::size_t start;
  std::size_t end;
  std::string key;
};

struct Head {
  std::vector<HeadMeta> metas;  // in file order
  std::optional<std::size_t> head_open_end;  // just past a written "<head ...>"
};

// The head's `brenik:` meta elements and where its start tag ends; `head`
// is the file up to its body start tag, so offsets are the file's.
Head read_head(std::string_view head) {
  Head out;
  const html::Document doc = html::Document::parse(head);
  html::Walker walk(doc.root());
  while (auto step = walk.next()) {
    if (step->leaving || !step->node.is_element()) continue;
    const html::Node el = step->node;
    const auto tag = el.start_tag();
    // An element with no start tag in the text, such as one the parser implied, has no offsets to
    // record and is skipped.
    if (!tag) continue;
    if (el.name() == "head" && !out.head_open_end) out.head_open_end = tag->offset + tag->length;
    if (el.name() != "meta") continue;
    const auto name = el.attribute("name");
    // A meta counts only with a content attribute and a name starting with the prefix; two metas
    // with the same key are both recorded.
    if (!name || !el.attribute("content") || !name->starts_with(kPrefix)) continue;
    out.metas.push_back({tag->offset, tag->offset + tag->length, std::string(name->substr(kPrefix.size()))});
  }
  // Sorting by start lets is_plain_layout consume the metas in step with its walk through the
  // text.
  std::sort(out.metas.begin(), out.metas.end(), [](const HeadMeta& a, const HeadMeta& b) { return a.start < b.start; });
  return out;
}

// Whether everything around the body is what write_note lays out: the
// doctype, bare html and head tags, `brenik:` meta elements, a bare body
// tag, "</html>" and white space, in any letter case and spacing.
bool is_plain_layout(std::string_view text, const detail::BodyMarkers& m, const Head& head) {
  // Walks the text before the body start tag, skipping white space, each recorded meta at its
  // exact offset and the four known tags; any other tag, attribute or comment makes the layout not
  // plain.
  std::size_t i = 0;
  std::size_t next_meta = 0;
  while (i < m.start_tag) {
    if (is_html_space(text[i])) {
      ++i;
      continue;
    }
    if (next_meta < head.metas.size() && head.metas[next_meta].start == i) {
      i = head.metas[next_meta++].end;
      continue;
    }
    bool known = false;
    for (const std::string_view tag : {"<!doctype html>", "<html>", "<head>", "</head>"}) {
      if (ascii_matches_at(text, i, tag)) {
        i += tag.size();
        known = true;
        break;
      }
    }
    if (!known) return false;
  }
  // The body start tag must be exactly "<body>", six bytes with no attributes or inner spacing.
  if (m.content - m.start_tag != std::string_view("<body>").size()) return false;
  // After "</body>" only white space, one optional "</html>" and more white space may remain.
  std::size_t k = m.end_tag + std::string_view("</body>").size();
  while (k < text.size() && is_html_space(text[k])) ++k;
  if (ascii_matches_at(text, k, "</html>")) k += std::string_view("</html>").size();
  while (k < text.size() && is_html_space(text[k])) ++k;
  return k == text.size();
}

// The white space that indents the line `at` lies on, when only white space
// stands before it there; "" otherwise.
std::string_view indent_before(std::string_view text, std::size_t at) {
  // e.g. for "\n    <meta", with at on '<', the result is the four spaces; for "x <meta" it is "".
  std::size_t from = at;
  while (from > 0 && is_blank(text[from - 1])) --from;
  return from == 0 || text[from - 1] == '\n' ? text.substr(from, at - from) : std::string_view();
}

// [start, end) widened to its whole line when nothing else stands on it.
std::pair<std::size_t, std::size_t> whole_line(std::string_view text, std::size_t start, std::size_t end) {
  // e.g. a line "  <meta ...>  \n" widens to cover its blanks and newline, so removing it leaves
  // no empty line; a meta on the last line with no newline after it stays as given.
  std::size_t from = start;
  while (from > 0 && is_blank(text[from - 1])) --from;
  std::size_t to = end;
  while (to < text.size() && is_blank(text[to])) ++to;
  if ((from == 0 || text[from - 1] == '\n') && to < text.size() && text[to] == '\n') return {from, to + 1};
  return {start, end};
}

struct Edit {
  std::size_t start;
  std::size_t end;
  std::string text;
  std::size_t order = 0;  // when it was made: of two at one place, the earlier goes first
};

std::string write_over(std::string_view previous, const detail::BodyMarkers& m, const Head& head,
                       std::span<const std::pair<std::string_view, std::string_view>> entries,
                       std::string_view body) {
  // Each entry replaces, in place, the first meta with its key; a second entry for a key already
  // taken becomes missing and is inserted. Any meta no entry claims, including later duplicates of
  // a key, is removed.
  std::vector<Edit> edits;
  std::vector<bool> kept(head.metas.size(), false);
  std::vector<std::string> missing;
  std::optional<std::size_t> last_kept;
  for (const auto& [name, value] : entries) {
    std::string element;
    append_meta(element, "", name, value);
    const auto found = std::find_if(head.metas.begin(), head.metas.end(), [&](const HeadMeta& h) { return h.key == name; });
    const auto at = static_cast<std::size_t>(found - head.metas.begin());
    if (found == head.metas.end() || kept[at]) {
      missing.push_back(std::move(element));
      continue;
    }
    kept[at] = true;
    edits.push_back({found->start, found->end, std::move(element)});
    // Tracks the kept meta lying furthest into the file, not the one kept most recently, so
    // inserted elements follow the last kept element.
    if (!last_kept || found->start > head.metas[*last_kept].start) last_kept = at;
  }
  for (std::size_t i = 0; i < head.metas.size(); ++i) {
    if (kept[i]) continue;
    const auto [from, to] = whole_line(previous, head.metas[i].start, head.metas[i].end);
    edits.push_back({from, to, {}});
  }
  if (!missing.empty()) {
    // After the last entry kept, else at the head's start, each on a line of
    // its own indented as its neighbours; else each on a line before the body.
    std::string text;
    if (last_kept || head.head_open_end) {
      std::size_t anchor = 0;
      std::string indent = "\n";
      if (last_kept) {
        anchor = head.metas[*last_kept].end;
        indent += indent_before(previous, head.metas[*last_kept].start);
      } else {
        // With no kept meta, inserts right after the head start tag, copying the blanks that open
        // the next line, e.g. "<head>\n    <title>" gives the indent "\n    "; with no newline
        // there it uses two spaces.
        anchor = *head.head_open_end;
        std::size_t k = anchor;
        if (k < previous.size() && previous[k] == '\n') {
          while (k + 1 < previous.size() && is_blank(previous[k + 1])) ++k;
          indent += previous.substr(anchor + 1, k - anchor);
        } else {
          indent += "  ";
        }
      }
      for (const auto& element : missing) text += indent + element;
      edits.push_back({anchor, anchor, std::move(text)});
    } else {
      // With no head start tag in the text, each missing element goes on its own line just before
      // the body start tag.
      for (const auto& element : missing) text += element + "\n";
      edits.push_back({m.start_tag, m.start_tag, std::move(text)});
    }
  }
  // Sorted as stable_sort would (whose temporary buffer is deprecated in C++23, an error in the fuzz build).
  for (std::size_t i = 0; i < edits.size(); ++i) edits[i].order = i;
  // Ties on start and end keep their creation order through the order field.
  std::sort(edits.begin(), edits.end(),
            [](const Edit& a, const Edit& b) { return std::tie(a.start, a.end, a.order) < std::tie(b.start, b.end, b.order); });

  // The new body replaces only the trimmed content, keeping its old leading and trailing white
  // space, e.g. content "\n  old\n" keeps "\n  " before and "\n" after. All-white-space content is
  // kept whole before the body.
  const std::string_view content = previous.substr(m.content, m.end_tag - m.content);
  const std::string_view trimmed = trim_white_space(content);
  const std::size_t lead_end = trimmed.empty() ? content.size() : static_cast<std::size_t>(trimmed.data() - content.data());
  const std::size_t trail = trimmed.empty() ? content.size() : lead_end + trimmed.size();

  std::string out;
  out.reserve(previous.size() + body.size() + 512);
  std::size_t pos = 0;
  // All edits lie before the body start tag, because read_head saw only that part of the text, so
  // copying up to m.content afterwards never repeats an edited span.
  for (const auto& e : edits) {
    out.append(previous.substr(pos, e.start - pos)).append(e.text);
    pos = e.end;
  }
  out.append(previous.substr(pos, m.content - pos));
  out.append(content.substr(0, lead_end)).append(body).append(content.substr(trail));
  out.append(previous.substr(m.end_tag));
  return out;
}

}  // namespace

std::string write_note(const NoteHead& head, std::string_view body, NoteLayout layout) {
  // kLines puts each tag on its own line and indents the metas by two spaces; the other layout
  // adds no white space at all.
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
  if (!head.tags.empty()) append_meta(out, lead, "tags", joined_tags(head.tags));
  for (const auto& [name, value] : head.extra) append_meta(out, lead, name, value);
  out.append(nl).append("</head>").append(nl).append("<body>").append(nl);
  out.append(body);
  out.append(nl).append("</body>").append(nl).append("</html>");
  return out;
}

std::string serialize_note(const NoteMeta& meta, std::string_view body, std::string_view modified) {
  // The modified value comes from the argument, not from meta.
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

std::string serialize_note_over(std::string_view previous, const NoteMeta& meta, std::string_view body,
                                std::string_view modified) {
  const auto markers = detail::find_body_markers(previous);
  // Without body markers the previous text is not used at all, and a fresh note is written.
  if (!markers) return serialize_note(meta, body, modified);
  const Head head = read_head(previous.substr(0, markers->start_tag));
  // A plain layout holds nothing beyond what write_note writes, so writing afresh loses nothing.
  if (is_plain_layout(previous, *markers, head)) return serialize_note(meta, body, modified);
  // Kept in a local because entries holds only views into it.
  const std::string tags = joined_tags(meta.tags);
  std::vector<std::pair<std::string_view, std::string_view>> entries = {
      {"version", meta.version}, {"title", meta.title}, {"created", meta.created}, {"modified", modified}};
  if (!meta.tags.empty()) entries.emplace_back("tags", tags);
  for (const auto& [name, value] : meta.extra) entries.emplace_back(name, value);
  return write_over(previous, *markers, head, entries, body);
}

std::string serialize_note_over(std::string_view previous, const NoteMeta& meta, std::string_view body) {
  return serialize_note_over(previous, meta, body, now_rfc3339());
}

std::string new_note_html(std::string_view title, std::string_view body, std::string_view now) {
  // A new note gets version "1" and the same time for created and modified.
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
  // Flooring to days keeps the time of day non-negative for times before the epoch.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<nanoseconds> hms{t - day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  // Writes the shortest of 3, 6 or 9 fraction digits that loses nothing, e.g. 120000000 ns gives
  // ".120", 1500000 ns gives ".001500", and zero gives no fraction.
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
