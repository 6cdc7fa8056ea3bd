// Parsed HTML: a Document owns the tree, Node is a read-only view of one node.
//
// Parsing never fails: any bytes give a tree (HTML5 rules, entities decoded).
// The tree is bounded as browsers bound theirs, so that any text parses in
// time and memory proportional to its size: at most kMaxTreeDepth elements
// are open below the body at once, and at most kMaxOpenFormatting formatting
// elements (b, i, a ...) are carried on from block to block. Start tags past
// a bound turn into comments, so their text nests in the deepest element
// kept; all text stays, and every `brenik-link` but those nested inside
// several other links past the depth bound. An element keeps its first
// kMaxAttributes attributes; the parser never sees the rest.
// The whole tree lives in one arena that the Document releases in one sweep,
// so no deep tree is ever freed recursively, and every walk here keeps its own
// stack instead of recursing.
// Element names are lower-case ASCII, including names the parser does not know
// (`brenik-link`); attribute names match ignoring ASCII case. Text, CDATA and
// whitespace-only text are all text nodes. A built Document may be read from
// several threads at once; Nodes are valid while their Document lives.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct GumboInternalNode;

namespace brenik::html {

inline constexpr std::size_t kMaxTreeDepth = 400;
inline constexpr std::size_t kMaxOpenFormatting = 16;
inline constexpr std::size_t kMaxAttributes = 256;

enum class NodeKind { Document, Element, Text, Comment };

// How a browser lays an element out when no style says otherwise: in the line
// around it; as a box of its own, which starts and ends a line; as such a box
// keeping its white space as written; or not at all (script, style, template
// and the like, whose content nobody sees). `br` counts as a block: it ends
// the line. Unknown elements (`brenik-link`) are inline.
enum class Display { Inline, Block, Preformatted, None };

struct Attribute {
  std::string_view name;  // lower-case as parsed
  std::string_view value;
};

// A piece of the parsed text, in bytes.
struct SourceSpan {
  std::size_t offset;
  std::size_t length;
  bool operator==(const SourceSpan&) const = default;
};

class Node {
 public:
  NodeKind kind() const;
  bool is_element() const { return kind() == NodeKind::Element; }
  bool is_text() const { return kind() == NodeKind::Text; }

  // An element's name ("p", "brenik-link"); "" for other nodes.
  std::string_view name() const;
  // An element's default layout; Inline for other nodes.
  Display display() const;
  // An element's attribute value, nullopt when absent (or not an element).
  std::optional<std::string_view> attribute(std::string_view name) const;
  std::size_t attribute_count() const;
  Attribute attribute_at(std::size_t i) const;

  // A text or comment node's decoded text; "" for elements and the document.
  std::string_view text() const;
  // All text below this node (itself included), in document order.
  std::string text_content() const;

  // Where an element's start tag, and the end tag that closed it, lie in the
  // parsed text; nullopt when the parser implied the tag.
  std::optional<SourceSpan> start_tag() const;
  std::optional<SourceSpan> end_tag() const;

  std::size_t child_count() const;
  Node child(std::size_t i) const;
  std::optional<Node> parent() const;

  bool operator==(const Node&) const = default;

 private:
  friend class Document;
  friend class Walker;
  explicit Node(const GumboInternalNode* n) : n_(n) {}
  const GumboInternalNode* n_;
};

// Depth-first traversal in document order. The document and every element are
// reported twice, entering and leaving (after their children); text and
// comments once, entering.
class Walker {
 public:
  struct Step {
    Node node;
    bool leaving;
  };

  explicit Walker(Node root);
  std::optional<Step> next();
  // After entering a node: go on with its leaving step, not its children.
  void skip_children();

 private:
  struct Frame {
    const GumboInternalNode* node;
    std::size_t next_child;
  };
  void enter(const GumboInternalNode* n);
  Node root_;
  bool started_ = false;
  bool entered_container_ = false;
  std::vector<Frame> stack_;
};

// Calls f(Node) for each element named `name` at or below root, in document
// order, until f returns false.
template <class F>
void for_each_element(Node root, std::string_view name, F&& f) {
  Walker w(root);
  while (auto step = w.next()) {
    if (!step->leaving && step->node.is_element() && step->node.name() == name) {
      if (!f(step->node)) return;
    }
  }
}

// The first element named `name` at or below root (having the attribute
// `with_attribute` when that is not empty).
std::optional<Node> first_element(Node root, std::string_view name, std::string_view with_attribute = {});

class Document {
 public:
  // A whole document: html, head and body exist even when the text lacks them.
  static Document parse(std::string_view html);
  // A fragment as the content of a <body>; root()'s only child is an html
  // element holding the fragment's nodes.
  static Document parse_fragment(std::string_view html);

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  Node root() const;
  // Whether the text put the document in quirks mode (no or an old DOCTYPE),
  // under which some markup nests differently; fragments never are.
  bool quirks_mode() const;
  // Bytes the tree and the parser's scratch space took from the arena.
  std::size_t memory_used() const;

 private:
  struct Impl;
  static Document build(std::string_view html, bool fragment);
  explicit Document(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace brenik::html
