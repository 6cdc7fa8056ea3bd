#include "html/depth.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ascii.h"

namespace brenik::html {
namespace {

// How far any walk of the model looks down its stack: every step costs at
// most this much, so the whole model runs in time proportional to the text.
constexpr std::size_t kWalkLimit = kMaxTreeDepth + 16;
// brenik-link elements kept open past the depth cap at one time.
constexpr std::size_t kMaxLinksPastCap = 8;
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool one_of(GumboTag tag, std::initializer_list<GumboTag> tags) {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

bool is_void(GumboTag t) {
  return one_of(t, {GUMBO_TAG_AREA, GUMBO_TAG_BASE, GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND, GUMBO_TAG_BR,
                    GUMBO_TAG_COL, GUMBO_TAG_EMBED, GUMBO_TAG_FRAME, GUMBO_TAG_HR, GUMBO_TAG_IMAGE, GUMBO_TAG_IMG,
                    GUMBO_TAG_INPUT, GUMBO_TAG_KEYGEN, GUMBO_TAG_LINK, GUMBO_TAG_META, GUMBO_TAG_PARAM,
                    GUMBO_TAG_SOURCE, GUMBO_TAG_TRACK, GUMBO_TAG_WBR, GUMBO_TAG_MENUITEM});
}

// Start tags that never open an element of their own in a body.
bool opens_nothing(GumboTag t) {
  return is_void(t) || one_of(t, {GUMBO_TAG_HTML, GUMBO_TAG_HEAD, GUMBO_TAG_BODY, GUMBO_TAG_FRAMESET});
}

bool is_raw_text(GumboTag t) {
  return one_of(t, {GUMBO_TAG_SCRIPT, GUMBO_TAG_STYLE, GUMBO_TAG_XMP, GUMBO_TAG_IFRAME, GUMBO_TAG_NOEMBED,
                    GUMBO_TAG_NOFRAMES, GUMBO_TAG_TEXTAREA, GUMBO_TAG_TITLE, GUMBO_TAG_PLAINTEXT});
}

bool is_formatting(GumboTag t) {
  return one_of(t, {GUMBO_TAG_A, GUMBO_TAG_B, GUMBO_TAG_BIG, GUMBO_TAG_CODE, GUMBO_TAG_EM, GUMBO_TAG_FONT,
                    GUMBO_TAG_I, GUMBO_TAG_NOBR, GUMBO_TAG_S, GUMBO_TAG_SMALL, GUMBO_TAG_STRIKE, GUMBO_TAG_STRONG,
                    GUMBO_TAG_TT, GUMBO_TAG_U});
}

bool is_marker(GumboTag t) {
  return one_of(t, {GUMBO_TAG_APPLET, GUMBO_TAG_OBJECT, GUMBO_TAG_MARQUEE, GUMBO_TAG_TD, GUMBO_TAG_TH,
                    GUMBO_TAG_CAPTION, GUMBO_TAG_TEMPLATE});
}

bool is_scope_boundary(GumboTag t) {
  return is_marker(t) || one_of(t, {GUMBO_TAG_HTML, GUMBO_TAG_TABLE, GUMBO_TAG_FOREIGNOBJECT, GUMBO_TAG_DESC,
                                    GUMBO_TAG_MI, GUMBO_TAG_MO, GUMBO_TAG_MN, GUMBO_TAG_MS, GUMBO_TAG_MTEXT,
                                    GUMBO_TAG_ANNOTATION_XML});
}

bool is_special(GumboTag t) {
  return is_void(t) || is_raw_text(t) || is_scope_boundary(t) ||
         one_of(t, {GUMBO_TAG_ADDRESS, GUMBO_TAG_ARTICLE, GUMBO_TAG_ASIDE, GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_BODY,
                    GUMBO_TAG_BUTTON, GUMBO_TAG_CENTER, GUMBO_TAG_COLGROUP, GUMBO_TAG_DD, GUMBO_TAG_DETAILS,
                    GUMBO_TAG_DIR, GUMBO_TAG_DIV, GUMBO_TAG_DL, GUMBO_TAG_DT, GUMBO_TAG_FIELDSET,
                    GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE, GUMBO_TAG_FOOTER, GUMBO_TAG_FORM, GUMBO_TAG_FRAMESET,
                    GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6,
                    GUMBO_TAG_HEAD, GUMBO_TAG_HEADER, GUMBO_TAG_HGROUP, GUMBO_TAG_LI, GUMBO_TAG_LISTING,
                    GUMBO_TAG_MAIN, GUMBO_TAG_MENU, GUMBO_TAG_NAV, GUMBO_TAG_NOSCRIPT, GUMBO_TAG_OL, GUMBO_TAG_P,
                    GUMBO_TAG_PRE, GUMBO_TAG_SECTION, GUMBO_TAG_SELECT, GUMBO_TAG_SUMMARY, GUMBO_TAG_TBODY,
                    GUMBO_TAG_TFOOT, GUMBO_TAG_THEAD, GUMBO_TAG_TR, GUMBO_TAG_UL});
}

bool is_heading(GumboTag t) {
  return one_of(t, {GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6});
}

// Start tags that close an open p first.
bool closes_p(GumboTag t) {
  return is_heading(t) ||
         one_of(t, {GUMBO_TAG_ADDRESS, GUMBO_TAG_ARTICLE, GUMBO_TAG_ASIDE, GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_CENTER,
                    GUMBO_TAG_DETAILS, GUMBO_TAG_DIR, GUMBO_TAG_DIV, GUMBO_TAG_DL,
                    GUMBO_TAG_FIELDSET, GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE, GUMBO_TAG_FOOTER, GUMBO_TAG_HEADER,
                    GUMBO_TAG_HGROUP, GUMBO_TAG_MAIN, GUMBO_TAG_MENU, GUMBO_TAG_NAV, GUMBO_TAG_OL, GUMBO_TAG_P,
                    GUMBO_TAG_SECTION, GUMBO_TAG_SUMMARY, GUMBO_TAG_UL, GUMBO_TAG_PRE, GUMBO_TAG_LISTING,
                    GUMBO_TAG_FORM, GUMBO_TAG_TABLE, GUMBO_TAG_XMP, GUMBO_TAG_PLAINTEXT, GUMBO_TAG_LI, GUMBO_TAG_DD,
                    GUMBO_TAG_DT});
}

// Start tags that leave svg or math content for HTML.
bool breaks_out_of_foreign(GumboTag t) {
  return is_heading(t) ||
         one_of(t, {GUMBO_TAG_B, GUMBO_TAG_BIG, GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_BODY, GUMBO_TAG_BR,
                    GUMBO_TAG_CENTER, GUMBO_TAG_CODE, GUMBO_TAG_DD, GUMBO_TAG_DIV, GUMBO_TAG_DL, GUMBO_TAG_DT,
                    GUMBO_TAG_EM, GUMBO_TAG_EMBED, GUMBO_TAG_HEAD, GUMBO_TAG_HR, GUMBO_TAG_I, GUMBO_TAG_IMG,
                    GUMBO_TAG_LI, GUMBO_TAG_LISTING, GUMBO_TAG_MENU, GUMBO_TAG_META, GUMBO_TAG_NOBR, GUMBO_TAG_OL,
                    GUMBO_TAG_P, GUMBO_TAG_PRE, GUMBO_TAG_RUBY, GUMBO_TAG_S, GUMBO_TAG_SMALL, GUMBO_TAG_SPAN,
                    GUMBO_TAG_STRONG, GUMBO_TAG_STRIKE, GUMBO_TAG_SUB, GUMBO_TAG_SUP, GUMBO_TAG_TABLE,
                    GUMBO_TAG_TT, GUMBO_TAG_U, GUMBO_TAG_UL, GUMBO_TAG_VAR, GUMBO_TAG_FONT});
}

// One tag as the tokenizer reads it: '<' at begin, '>' just before end.
struct Tag {
  std::size_t begin = 0;
  std::size_t end = 0;
  GumboTag tag = GUMBO_TAG_UNKNOWN;
  std::string_view name;
  std::string_view attributes;  // between the name and the closing '>'
  bool self_closing = false;
  bool complete = false;  // closed by '>' before the end of the text
};

// Reads a tag whose name begins at name_begin; quoted attribute values may
// hold '>'.
Tag read_tag(const char* s, std::size_t n, std::size_t begin, std::size_t name_begin) {
  Tag t;
  t.begin = begin;
  std::size_t i = name_begin;
  while (i < n && !is_space(s[i]) && s[i] != '/' && s[i] != '>') ++i;
  t.name = {s + name_begin, i - name_begin};
  t.tag = gumbo_tagn_enum(t.name.data(), static_cast<unsigned>(t.name.size()));
  const std::size_t attributes_begin = i;
  enum { Names, BeforeValue, Quoted, Unquoted } state = Names;
  char quote = 0;
  for (; i < n; ++i) {
    const char c = s[i];
    if (state == Quoted) {
      if (c == quote) state = Names;
      continue;
    }
    if (c == '>') {
      t.complete = true;
      t.end = i + 1;
      t.attributes = {s + attributes_begin, i - attributes_begin};
      t.self_closing = state != Unquoted && i > attributes_begin && s[i - 1] == '/';
      return t;
    }
    if (state == Names) {
      if (c == '=') state = BeforeValue;
    } else if (state == BeforeValue) {
      if (c == '"' || c == '\'') {
        quote = c;
        state = Quoted;
      } else if (!is_space(c)) {
        state = Unquoted;
      }
    } else if (is_space(c)) {
      state = Names;
    }
  }
  t.end = n;
  t.attributes = {s + attributes_begin, n - attributes_begin};
  return t;
}

// Blanks every attribute of a tag past the first kMaxAttributes, up to the
// tag's end (a closing "/" stays): the parser compares each new attribute
// with all before it, so one element with many costs time in their square.
void bound_attributes(char* s, const Tag& t) {
  if (t.attributes.size() < 2 * kMaxAttributes) return;  // cannot hold more
  const std::size_t begin = static_cast<std::size_t>(t.attributes.data() - s);
  std::size_t end = begin + t.attributes.size();
  if (t.self_closing) --end;
  enum { Between, Name, AfterName, BeforeValue, Quoted, Unquoted } state = Between;
  char quote = 0;
  std::size_t count = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const char c = s[i];
    switch (state) {
      case Quoted:
        if (c == quote) state = Between;
        break;
      case Unquoted:
        if (is_space(c)) state = Between;
        break;
      case BeforeValue:
        if (c == '"' || c == '\'') {
          quote = c;
          state = Quoted;
        } else if (!is_space(c)) {
          state = Unquoted;
        }
        break;
      case Name:
        if (c == '=') state = BeforeValue;
        else if (c == '/') state = Between;
        else if (is_space(c)) state = AfterName;
        break;
      case AfterName:
        if (c == '=') {
          state = BeforeValue;
          break;
        }
        if (is_space(c)) break;
        [[fallthrough]];
      case Between:
        if (is_space(c) || c == '/') {
          state = Between;
          break;
        }
        if (++count > kMaxAttributes) {
          std::memset(s + i, ' ', end - i);
          return;
        }
        state = Name;
        break;
    }
  }
}

class Model {
 public:
  Model(char* text, std::size_t length) : s_(text), n_(length) {}

  void run() {
    std::size_t i = 0;
    while (i < n_) {
      const char* lt = static_cast<const char*>(std::memchr(s_ + i, '<', n_ - i));
      if (lt == nullptr) return;
      i = static_cast<std::size_t>(lt - s_);
      if (i + 1 >= n_) return;
      const char c = s_[i + 1];
      if (c == '!') {
        i = after_markup_declaration(i);
      } else if (c == '?') {
        i = after(i + 2, ">");
      } else if (c == '/') {
        if (i + 2 < n_ && is_letter(s_[i + 2])) {
          const Tag t = read_tag(s_, n_, i, i + 2);
          bound_attributes(s_, t);
          if (!t.complete) return;
          end_tag(t);
          i = t.end;
        } else {
          i = after(i + 2, ">");
        }
      } else if (is_letter(c)) {
        const Tag t = read_tag(s_, n_, i, i + 1);
        bound_attributes(s_, t);
        if (!t.complete) return;
        i = start_tag(t);
      } else {
        ++i;
      }
    }
  }

 private:
  struct Open {
    GumboTag tag;
    std::string_view name;  // for elements the parser does not know
    bool ghost;             // dropped: the parser never sees it
    bool link_past_cap;
  };
  struct Formatting {
    GumboTag tag;  // GUMBO_TAG_LAST for a marker
    std::string_view attributes;
  };

  // Past the first occurrence of `token` at or after from, or the end.
  std::size_t after(std::size_t from, std::string_view token) const {
    const std::string_view rest(s_ + std::min(from, n_), n_ - std::min(from, n_));
    const std::size_t at = rest.find(token);
    return at == std::string_view::npos ? n_ : from + at + token.size();
  }

  std::size_t after_markup_declaration(std::size_t i) const {
    const std::string_view rest(s_ + i, n_ - i);
    if (rest.starts_with("<!--")) {
      // Ends at "-->" or "--!>"; "<!-->" and "<!--->" end at once.
      for (std::size_t k = rest.find("--", 2); k != std::string_view::npos; k = rest.find("--", k + 1)) {
        if (k + 2 < rest.size() && rest[k + 2] == '>') return i + k + 3;
        if (k + 3 < rest.size() && rest[k + 2] == '!' && rest[k + 3] == '>') return i + k + 4;
      }
      return n_;
    }
    if (foreign_ > 0 && rest.starts_with("<![CDATA[")) return after(i + 9, "]]>");
    return after(i + 2, ">");
  }

  bool same_element(const Open& o, const Tag& t) const {
    if (o.tag != t.tag) return false;
    return t.tag != GUMBO_TAG_UNKNOWN || ascii_iequals(o.name, t.name);
  }

  // Makes a tag a comment of the same length that the parser passes by.
  void neutralise(const Tag& t) {
    s_[t.begin + 1] = '!';
    for (std::size_t k = t.begin + 2; k + 1 < t.end; ++k) {
      if (s_[k] == '>' || s_[k] == '-' || s_[k] == '[') s_[k] = ' ';
    }
  }

  void push(const Open& o) {
    stack_.push_back(o);
    ++open_[o.tag];
  }

  void pop_through(std::size_t index) {
    while (stack_.size() > index) {
      const Open o = stack_.back();
      stack_.pop_back();
      --open_[o.tag];
      if (o.ghost) continue;
      --real_;
      if (o.link_past_cap) --links_past_cap_;
      if (o.tag == GUMBO_TAG_SVG || o.tag == GUMBO_TAG_MATH) --foreign_;
      if (is_marker(o.tag)) clear_formatting_to_marker();
    }
  }

  bool any_open(std::initializer_list<GumboTag> tags) const {
    return std::any_of(tags.begin(), tags.end(), [&](GumboTag t) { return open_[t] > 0; });
  }

  // The nearest entry (from the top) whose tag is one of tags and for which
  // match holds, looking no further than stop allows; kNone when there is
  // none. Dropped entries stop the walk as they would if the parser saw them,
  // so that nothing past a cap reaches the parser.
  template <class Match, class Stop>
  std::size_t find_open(std::initializer_list<GumboTag> tags, Match match, Stop stop) const {
    if (!any_open(tags)) return kNone;
    const std::size_t lowest = stack_.size() > kWalkLimit ? stack_.size() - kWalkLimit : 0;
    for (std::size_t k = stack_.size(); k > lowest; --k) {
      const Open& o = stack_[k - 1];
      if (one_of(o.tag, tags) && match(o)) return k - 1;
      if (stop(o)) return kNone;
    }
    return kNone;
  }

  template <class Stop>
  void close_nearest(std::initializer_list<GumboTag> tags, Stop stop) {
    const std::size_t k = find_open(tags, [](const Open&) { return true; }, stop);
    if (k != kNone) pop_through(k);
  }

  void close_p() {
    close_nearest({GUMBO_TAG_P}, [](const Open& o) { return is_scope_boundary(o.tag) || o.tag == GUMBO_TAG_BUTTON; });
  }

  void clear_formatting_to_marker() {
    while (!formatting_.empty()) {
      const bool marker = formatting_.back().tag == GUMBO_TAG_LAST;
      formatting_.pop_back();
      if (marker) return;
    }
  }

  std::size_t formatting_since_marker_begin() const {
    for (std::size_t k = formatting_.size(); k > 0; --k) {
      if (formatting_[k - 1].tag == GUMBO_TAG_LAST) return k;
    }
    return 0;
  }

  // The latest formatting entry for tag since the last marker, or npos.
  std::size_t find_formatting(GumboTag tag) const {
    const std::size_t from = formatting_since_marker_begin();
    for (std::size_t k = formatting_.size(); k > from; --k) {
      if (formatting_[k - 1].tag == tag) return k - 1;
    }
    return kNone;
  }

  void pop_if_current(std::initializer_list<GumboTag> tags) {
    if (!stack_.empty() && one_of(stack_.back().tag, tags)) pop_through(stack_.size() - 1);
  }

  // What the parser does to its open elements before it inserts t.
  void implied_ends(const Tag& t) {
    const GumboTag tag = t.tag;
    if (foreign_ > 0 && breaks_out_of_foreign(tag)) {
      close_nearest({GUMBO_TAG_SVG, GUMBO_TAG_MATH}, [](const Open&) { return false; });
    }
    if (tag == GUMBO_TAG_LI || tag == GUMBO_TAG_DD || tag == GUMBO_TAG_DT) {
      auto stop = [](const Open& o) {
        return is_special(o.tag) && !one_of(o.tag, {GUMBO_TAG_ADDRESS, GUMBO_TAG_DIV, GUMBO_TAG_P});
      };
      if (tag == GUMBO_TAG_LI) {
        close_nearest({GUMBO_TAG_LI}, stop);
      } else {
        close_nearest({GUMBO_TAG_DD, GUMBO_TAG_DT}, stop);
      }
    }
    if (closes_p(tag)) close_p();
    if (is_heading(tag)) pop_if_current({GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6});
    auto close_within = [&](std::initializer_list<GumboTag> closed, std::initializer_list<GumboTag> stops) {
      close_nearest(closed, [stops](const Open& o) { return one_of(o.tag, stops); });
    };
    switch (tag) {
      case GUMBO_TAG_OPTION: pop_if_current({GUMBO_TAG_OPTION}); break;
      case GUMBO_TAG_OPTGROUP:
        pop_if_current({GUMBO_TAG_OPTION});
        pop_if_current({GUMBO_TAG_OPTGROUP});
        break;
      case GUMBO_TAG_TD:
      case GUMBO_TAG_TH: close_within({GUMBO_TAG_TD, GUMBO_TAG_TH}, {GUMBO_TAG_TR, GUMBO_TAG_TABLE}); break;
      case GUMBO_TAG_TR:
        close_within({GUMBO_TAG_TR}, {GUMBO_TAG_TBODY, GUMBO_TAG_THEAD, GUMBO_TAG_TFOOT, GUMBO_TAG_TABLE});
        break;
      case GUMBO_TAG_TBODY:
      case GUMBO_TAG_THEAD:
      case GUMBO_TAG_TFOOT:
        close_within({GUMBO_TAG_TBODY, GUMBO_TAG_THEAD, GUMBO_TAG_TFOOT}, {GUMBO_TAG_TABLE});
        break;
      case GUMBO_TAG_TABLE:
        // A table straight inside a table ends the first one.
        close_within({GUMBO_TAG_TABLE}, {GUMBO_TAG_TD, GUMBO_TAG_TH, GUMBO_TAG_CAPTION});
        break;
      case GUMBO_TAG_BUTTON:
        close_within({GUMBO_TAG_BUTTON}, {GUMBO_TAG_TD, GUMBO_TAG_TH, GUMBO_TAG_CAPTION, GUMBO_TAG_TABLE});
        break;
      case GUMBO_TAG_A:
      case GUMBO_TAG_NOBR:
        // A second one ends the first, wherever it is.
        if (const std::size_t f = find_formatting(tag); f != kNone) {
          formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(f));
          close_nearest({tag}, [](const Open&) { return false; });
        }
        break;
      default: break;
    }
  }

  // At most three equal formatting entries since the last marker: a fourth
  // pushes out the earliest.
  void noahs_ark(const Tag& t) {
    const std::size_t from = formatting_since_marker_begin();
    std::size_t equal = 0, earliest = 0;
    for (std::size_t k = formatting_.size(); k > from; --k) {
      if (formatting_[k - 1].tag == t.tag && formatting_[k - 1].attributes == t.attributes) {
        ++equal;
        earliest = k - 1;
      }
    }
    if (equal >= 3) formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(earliest));
  }

  // Handles a start tag; returns where scanning goes on.
  std::size_t start_tag(const Tag& t) {
    if (opens_nothing(t.tag)) {
      if (t.tag == GUMBO_TAG_HR) close_p();
      return t.end;
    }
    if (foreign_ > 0 && t.self_closing && !breaks_out_of_foreign(t.tag)) return t.end;
    implied_ends(t);
    if (foreign_ > 0 && t.self_closing) return t.end;

    const bool formatting = is_formatting(t.tag);
    if (formatting) noahs_ark(t);
    const bool link = t.tag == GUMBO_TAG_UNKNOWN && ascii_iequals(t.name, "brenik-link");
    const bool raw = is_raw_text(t.tag) && foreign_ == 0;
    bool keep = real_ < kMaxTreeDepth;
    if (!keep && link && links_past_cap_ < kMaxLinksPastCap) keep = true;
    // Raw text cannot nest, so keeping it costs one level at most.
    if (raw) keep = true;
    if (formatting && formatting_.size() - formatting_since_marker_begin() >= kMaxOpenFormatting) keep = false;

    if (!keep) {
      neutralise(t);
      push({t.tag, t.name, true, false});
      return t.end;
    }
    const bool past_cap = real_ >= kMaxTreeDepth;
    push({t.tag, t.name, false, link && past_cap});
    ++real_;
    if (link && past_cap) ++links_past_cap_;
    if (t.tag == GUMBO_TAG_SVG || t.tag == GUMBO_TAG_MATH) ++foreign_;
    if (formatting) formatting_.push_back({t.tag, t.attributes});
    if (is_marker(t.tag)) formatting_.push_back({GUMBO_TAG_LAST, {}});
    if (!raw) return t.end;
    if (t.tag == GUMBO_TAG_PLAINTEXT) return n_;  // the rest is text
    // The element's text runs to its own end tag.
    std::string lower = "</";
    for (char c : t.name) lower += ascii_lower(c);
    for (std::size_t at = ascii_find(std::string_view(s_, n_), lower, t.end); at != kNone;
         at = ascii_find(std::string_view(s_, n_), lower, at + 1)) {
      const std::size_t next = at + lower.size();
      if (next >= n_) break;
      if (is_space(s_[next]) || s_[next] == '/' || s_[next] == '>') return at;
    }
    return n_;
  }

  void end_tag(const Tag& t) {
    const GumboTag tag = t.tag;
    if (tag == GUMBO_TAG_BR || tag == GUMBO_TAG_P || tag == GUMBO_TAG_BODY || tag == GUMBO_TAG_HTML) {
      if (tag == GUMBO_TAG_P) close_p();
      return;
    }
    const bool formatting = is_formatting(tag);
    const std::size_t entry = formatting ? find_formatting(tag) : kNone;
    const bool any_other = !is_special(tag) && entry == kNone;
    auto same = [&](const Open& o) { return same_element(o, t); };
    const std::size_t k = find_open({tag}, same, [&](const Open& o) {
      return is_scope_boundary(o.tag) || (any_other && is_special(o.tag));
    });
    if (entry != kNone) {
      // Not open any more, or open where it can be closed: the entry goes.
      const bool blocked = k == kNone && find_open({tag}, same, [](const Open&) { return false; }) != kNone;
      if (!blocked) formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(entry));
    }
    if (k == kNone) {
      // Ignored here, so the parser, which does not see what lies past a
      // cap, must not act on it either.
      if (!stack_.empty() && stack_.back().ghost) neutralise(t);
      return;
    }
    if (stack_[k].ghost) neutralise(t);
    pop_through(k);
  }

  char* s_;
  std::size_t n_;
  std::vector<Open> stack_;  // the parser's open elements below body, as far as the model knows
  std::array<std::size_t, GUMBO_TAG_LAST + 1> open_{};  // entries of stack_ by tag
  std::vector<Formatting> formatting_;
  std::size_t real_ = 0;  // entries of stack_ the parser sees
  std::size_t links_past_cap_ = 0;
  std::size_t foreign_ = 0;  // open svg and math elements
};

}  // namespace

void bound_tree(char* text, std::size_t length) { Model(text, length).run(); }

}  // namespace brenik::html
