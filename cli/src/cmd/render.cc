/*
 * Turns a parsed note's HTML body into Markdown-like text. A Walk borrows the output string and
 * keeps a stack of Tasks. visit_node appends an element's opening marks at once and pushes the
 * rest of the work: its children last to first, with the text that closes it pushed before them.
 * As a result, popping the stack yields document order without recursion. render_note writes the
 * title and tags lines and then walks the body. render chains finding, reading and parsing the
 * note and prints the result.
 */
#include "cmd/render.h"

#include <array>
#include <cstdint>
#include <optional>
#include <fmt/format.h>
#include <vector>

#include "args.h"
#include "brenik/unicode.h"
#include "cmd/notes.h"
#include "context.h"

namespace brenik::cli::cmd::render {
namespace {

using html::Node;

// One piece of pending work. What an element prints after its children is
// pushed before them, so the stack unwinds in document order.
struct Task {
  // Visit dispatches on the node's kind; Item writes a list item's indent and marker; Append adds
  // fixed text; EndLine adds a line break unless one already ends the output.
  enum class Op : std::uint8_t { Visit, Item, Append, EndLine };
  Op op;
  Node node;
  std::size_t depth = 0;
  std::string_view text;    // Append: the text; Item: the marker when number is 0
  std::uint64_t number = 0;  // Item: the ordered list's counter

  static Task visit(Node n, std::size_t depth) { return {Op::Visit, n, depth, {}, 0}; }
  static Task item(Node n, std::size_t depth, std::string_view marker, std::uint64_t number) {
    return {Op::Item, n, depth, marker, number};
  }
  static Task append(Node n, std::string_view text) { return {Op::Append, n, 0, text, 0}; }
  static Task end_line(Node n) { return {Op::EndLine, n, 0, {}, 0}; }
};

bool named(Node n, std::string_view name) { return n.is_element() && n.name() == name; }

bool is_list(Node n) { return named(n, "ul") || named(n, "ol"); }

std::string_view attr(Node n, std::string_view name) { return n.attribute(name).value_or(std::string_view{}); }

// rows: every tr inside the table; cols: the th and td cells inside the first.
std::pair<std::size_t, std::size_t> table_shape(Node table) {
  // The walker reports elements on entering and on leaving; only entries count, so each tr counts
  // once, including rows of tables nested inside this one.
  std::size_t rows = 0, cols = 0;
  std::optional<Node> first_row;
  html::Walker w(table);
  while (auto step = w.next()) {
    if (step->leaving || !step->node.is_element()) continue;
    if (step->node.name() == "tr") {
      if (!first_row) first_row = step->node;
      ++rows;
    }
  }
  if (first_row) {
    html::Walker cells(*first_row);
    while (auto step = cells.next()) {
      if (!step->leaving && (named(step->node, "th") || named(step->node, "td"))) ++cols;
    }
  }
  return {rows, cols};
}

// out_ is borrowed, so the string must outlive the Walk; each public entry pushes its work and
// runs the stack until it is empty.
class Walk {
 public:
  explicit Walk(std::string& out) : out_(out) {}

  void visit(Node n, std::size_t depth) {
    stack_.push_back(Task::visit(n, depth));
    run();
  }

  void item(Node n, std::size_t depth, std::string_view marker) {
    stack_.push_back(Task::item(n, depth, marker, 0));
    run();
  }

  void children(Node n, std::size_t depth) {
    push_children(n, depth);
    run();
  }

 private:
  void run() {
    while (!stack_.empty()) {
      // Copied before the pop, because the handlers below push onto the same vector.
      const Task t = stack_.back();
      stack_.pop_back();
      switch (t.op) {
        case Task::Op::Append: out_ += t.text; break;
        case Task::Op::Visit: visit_node(t.node, t.depth); break;
        case Task::Op::Item: list_item(t); break;
        case Task::Op::EndLine: end_line(); break;
      }
    }
  }

  // Pushed before the children, so this text comes out after all of them.
  void then(Node n, std::string_view text) { stack_.push_back(Task::append(n, text)); }

  // A block without marks of its own still stands on its own lines, as in
  // the searchable text; no line break is added where one already ends.
  void end_line() {
    if (!out_.empty() && out_.back() != '\n') out_ += '\n';
  }

  void push_children(Node n, std::size_t depth) {
    // Pushed last to first, so the first child is popped first: for children A, B, C the stack
    // holds C, B, A.
    for (std::size_t i = n.child_count(); i > 0; --i) stack_.push_back(Task::visit(n.child(i - 1), depth));
  }

  // Text before the children, then the children, then text after them.
  void wrap(Node n, std::size_t depth, std::string_view before, std::string_view after) {
    out_ += before;
    then(n, after);
    push_children(n, depth);
  }

  // Counts the li children first, then numbers them while pushing in reverse. For an ol with three
  // li, the last is pushed with 3 and the first with 1, so they print as 1, 2, 3. Children that
  // are not li are not printed; ul items get number 0 and so the "- " marker.
  void list(Node n, std::size_t depth, bool ordered) {
    out_ += '\n';
    std::uint64_t items = 0;
    for (std::size_t i = 0; i < n.child_count(); ++i) {
      if (named(n.child(i), "li")) ++items;
    }
    for (std::size_t i = n.child_count(); i > 0; --i) {
      const Node child = n.child(i - 1);
      if (!named(child, "li")) continue;
      stack_.push_back(Task::item(child, depth, "- ", ordered ? items : 0));
      --items;
    }
  }

  // Indents two spaces per depth; a nonzero number replaces the marker text.
  void list_item(const Task& t) {
    for (std::size_t d = 0; d < t.depth; ++d) out_ += "  ";
    if (t.number != 0) {
      fmt::format_to(std::back_inserter(out_), "{}. ", t.number);
    } else {
      out_ += t.text;
    }
    then(t.node, "\n");
    for (std::size_t i = t.node.child_count(); i > 0; --i) {
      const Node child = t.node.child(i - 1);
      // The "\n" is pushed after the nested list's visit, so the break comes before the nested
      // list, which is one level deeper.
      if (is_list(child)) {
        stack_.push_back(Task::visit(child, t.depth + 1));
        then(child, "\n");
      } else {
        stack_.push_back(Task::visit(child, t.depth));
      }
    }
  }

  void visit_node(Node n, std::size_t depth) {
    switch (n.kind()) {
      case html::NodeKind::Text: out_ += n.text(); return;
      case html::NodeKind::Comment: return;
      case html::NodeKind::Document: push_children(n, depth); return;
      case html::NodeKind::Element: break;
    }
    const std::string_view name = n.name();
    const html::Display display = n.display();
    // Nobody sees what scripts, styles and templates hold.
    if (display == html::Display::None) return;
    // Pushed in reverse, the tasks print the children, then "](", the href, and ")": [text](href).
    if (name == "a") {
      out_ += '[';
      then(n, ")");
      then(n, attr(n, "href"));
      then(n, "](");
      push_children(n, depth);
    } else if (name == "b" || name == "strong") {
      wrap(n, depth, "**", "**");
    } else if (name == "i" || name == "em") {
      wrap(n, depth, "*", "*");
    } else if (name == "p") {
      wrap(n, depth, "\n", "\n");
    } else if (name == "br") {
      out_ += '\n';
    } else if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '4') {
      static constexpr std::array<std::string_view, 4> kMarks{"\n# ", "\n## ", "\n### ", "\n#### "};
      // The digit picks the mark: for "h3", '3' - '1' is 2, giving "\n### ".
      wrap(n, depth, kMarks[static_cast<std::size_t>(name[1] - '1')], "\n");
    } else if (name == "ul" || name == "ol") {
      list(n, depth, name == "ol");
    } else if (name == "pre") {
      out_ += "\n```";
      out_ += pre_lang(n);
      out_ += '\n';
      // Code block content is copied as raw text, so no emphasis or link marks appear inside it.
      for (std::size_t i = 0; i < n.child_count(); ++i) walk_raw_text(n.child(i), out_);
      out_ += "\n```\n";
    } else if (name == "code") {
      wrap(n, depth, "`", "`");
    } else if (name == "img") {
      fmt::format_to(std::back_inserter(out_), "![{}]({})", attr(n, "alt"), attr(n, "src"));
    } else if (name == "table") {
      // A table's content is not printed, only its shape, e.g. "[table: 3 rows x 2 cols]".
      const auto [rows, cols] = table_shape(n);
      fmt::format_to(std::back_inserter(out_), "\n[table: {} rows x {} cols]\n", rows, cols);
    } else if (name == "brenik-link") {
      // Note links print their target attribute and nothing below them.
      fmt::format_to(std::back_inserter(out_), "[[{}]]", attr(n, "target"));
    } else if (display != html::Display::Inline) {
      end_line();
      stack_.push_back(Task::end_line(n));
      push_children(n, depth);
    } else {
      push_children(n, depth);
    }
  }

  std::string& out_;
  std::vector<Task> stack_;
};

}  // namespace

// A fresh Walk per call; nodes it meets are handled as in a whole render.
void walk(Node node, std::string& out, std::size_t depth) { Walk(out).visit(node, depth); }

void walk_list_item(Node item, std::string& out, std::size_t depth, std::string_view marker) {
  Walk(out).item(item, depth, marker);
}

void walk_raw_text(Node node, std::string& out) {
  html::Walker w(node);
  while (auto step = w.next()) {
    if (step->node.is_text()) {
      out += step->node.text();
    } else if (!step->leaving && step->node.display() == html::Display::None) {
      w.skip_children();
    }
  }
}

std::string pre_lang(Node pre) {
  const auto code = html::first_element(pre, "code");
  if (!code) return {};
  const auto classes = code->attribute("class");
  if (!classes) return {};
  constexpr std::string_view kPrefix = "language-";
  // Splits the collapsed class text at spaces. For "hljs language-cpp" the result is "cpp"; a bare
  // "language-" word yields "".
  const std::string words = collapse_white_space(*classes);
  std::string_view rest = words;
  while (!rest.empty()) {
    const auto space = rest.find(' ');
    const std::string_view word = rest.substr(0, space);
    if (word.starts_with(kPrefix)) return std::string(word.substr(kPrefix.size()));
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return {};
}

std::string render_note(const vault::ParsedNote& note) {
  std::string out;
  // The header lines come first: "# Title", then "Tags: a, b" only when the note has tags, then a
  // blank line.
  out.reserve(note.body.size() + 64);
  fmt::format_to(std::back_inserter(out), "# {}\n", note.meta.title);
  if (!note.meta.tags.empty()) fmt::format_to(std::back_inserter(out), "Tags: {}\n", fmt::join(note.meta.tags, ", "));
  out += '\n';
  const auto doc = html::Document::parse_fragment(note.body);
  const Node root = doc.root();
  // Only the children of the parsed root's first child are walked; an empty body leaves just the
  // header.
  if (root.child_count() > 0) Walk(out).children(root.child(0), 0);
  return out;
}

}  // namespace brenik::cli::cmd::render

namespace brenik::cli::cmd::render {

// Each step returns its failure before anything is printed, so output appears only once the whole
// text is rendered.
Status render(const Context& ctx, const args::Render& a) {
  auto note = notes::resolve_slug(ctx.root(), a.slug);
  if (!note) return fail(note.error());
  auto text = notes::read_note_text(note->absolute);
  if (!text) return fail(text.error());
  auto parsed = vault::parse_note(*text);
  if (!parsed) return fail(parsed.error());
  return output::write_plain(ctx.out, render_note(*parsed));
}

}  // namespace brenik::cli::cmd::render
