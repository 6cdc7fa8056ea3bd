#include "brenik/vault/text.h"

#include <algorithm>
#include <cstdint>

#include "brenik/unicode.h"
#include "vault/body_parts.h"

namespace brenik::vault {
namespace {

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Collects text, keeping at most one separator between two pieces: a line
// break wins over a space, and none goes at either end.
class TextBuilder {
 public:
  explicit TextBuilder(std::string& out) : out_(out) {}

  void space() { pending_ = std::max(pending_, Gap::Space); }
  void line_break() { pending_ = Gap::Line; }

  // Text laid out by a browser: runs of white space are one space.
  void flowing(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
      if (is_html_space(text[i])) {
        space();
        ++i;
        continue;
      }
      std::size_t end = i + 1;
      while (end < text.size() && !is_html_space(text[end])) ++end;
      put(text.substr(i, end - i));
      i = end;
    }
  }

  // Text whose white space is kept as written.
  void verbatim(std::string_view text) {
    if (!text.empty()) put(text);
  }

  // Unicode white space goes too, as the body cut from a file loses it at
  // both ends: the text must not depend on whether the cut was parsed.
  void finish() {
    const std::string_view kept = trim_white_space(out_);
    const auto begin = static_cast<std::size_t>(kept.data() - out_.data());
    out_.resize(begin + kept.size());
    out_.erase(0, begin);
  }

 private:
  enum class Gap : std::uint8_t { None, Space, Line };

  void put(std::string_view piece) {
    if (pending_ != Gap::None && !out_.empty() && !is_html_space(out_.back())) {
      out_ += pending_ == Gap::Line ? '\n' : ' ';
    }
    pending_ = Gap::None;
    out_ += piece;
  }

  std::string& out_;
  Gap pending_ = Gap::None;
};

}  // namespace

std::string searchable_text(html::Node root) {
  std::string out;
  TextBuilder text(out);
  std::size_t preformatted = 0;  // open elements that keep their white space
  html::Walker walk(root);
  while (auto step = walk.next()) {
    const html::Node node = step->node;
    if (node.is_text()) {
      if (preformatted > 0) {
        text.verbatim(node.text());
      } else {
        text.flowing(node.text());
      }
      continue;
    }
    if (!node.is_element()) continue;
    switch (node.display()) {
      case html::Display::Inline: break;
      case html::Display::None:
        if (!step->leaving) walk.skip_children();
        break;
      case html::Display::Preformatted:
        if (step->leaving) {
          --preformatted;
        } else {
          ++preformatted;
        }
        text.line_break();
        break;
      case html::Display::Block: text.line_break(); break;
    }
  }
  text.finish();
  return out;
}

std::string searchable_text(std::string_view body_html) {
  if (const detail::BodyParts* known = detail::recall_body_parts(body_html)) return known->text;
  const html::Document doc = html::Document::parse_fragment(body_html);
  return searchable_text(doc.root());
}

}  // namespace brenik::vault
