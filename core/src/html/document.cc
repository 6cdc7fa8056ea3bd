#include "brenik/html/document.h"

#include <gumbo.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "ascii.h"
#include "html/depth.h"

namespace brenik::html {
namespace {

// Bump allocator for one parse. gumbo's own frees are ignored (measured: what
// it frees while parsing is a small share of what it allocates), and the whole
// tree goes in one sweep over the chunk list. Memory comes zeroed: gumbo
// leaves a fragment's quirks mode uninitialised and then reads it, and zero
// is the no-quirks mode a fragment must have.
class Arena {
 public:
  explicit Arena(std::size_t first_chunk) : next_chunk_(first_chunk) {}
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    while (head_ != nullptr) {
      Chunk* next = head_->next;
      std::free(head_);
      head_ = next;
    }
  }

  void* allocate(std::size_t size) {
    size = (size + kAlign - 1) & ~(kAlign - 1);
    if (size == 0) size = kAlign;
    if (size > static_cast<std::size_t>(end_ - cur_)) grow(size);
    void* p = cur_;
    cur_ += size;
    return p;
  }

  std::size_t reserved() const { return reserved_; }

 private:
  static constexpr std::size_t kAlign = alignof(std::max_align_t);
  static constexpr std::size_t kMaxChunk = std::size_t{64} << 20;
  struct alignas(std::max_align_t) Chunk {
    Chunk* next;
  };

  void grow(std::size_t size) {
    const std::size_t payload = std::max(next_chunk_, size);
    auto* chunk = static_cast<Chunk*>(std::calloc(1, sizeof(Chunk) + payload));
    // gumbo cannot handle a failed allocation; neither can anything after it.
    if (chunk == nullptr) std::abort();
    chunk->next = head_;
    head_ = chunk;
    cur_ = reinterpret_cast<char*>(chunk + 1);
    end_ = cur_ + payload;
    reserved_ += payload;
    next_chunk_ = std::min(next_chunk_ * 2, kMaxChunk);
  }

  Chunk* head_ = nullptr;
  char* cur_ = nullptr;
  char* end_ = nullptr;
  std::size_t next_chunk_;
  std::size_t reserved_ = 0;
};

void* arena_allocate(void* userdata, std::size_t size) { return static_cast<Arena*>(userdata)->allocate(size); }
void arena_deallocate(void*, void*) {}

bool is_container(const GumboNode* n) {
  return n->type == GUMBO_NODE_DOCUMENT || n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE;
}

const GumboVector kNoChildren = {nullptr, 0, 0};

const GumboVector* children_of(const GumboNode* n) {
  if (n->type == GUMBO_NODE_DOCUMENT) return &n->v.document.children;
  if (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE) return &n->v.element.children;
  return &kNoChildren;
}

bool ends_tag_name(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '/' || c == '>';
}

// The name part of a raw tag text ("<Brenik-Link target=x>" gives
// "Brenik-Link"). A NUL byte stays in the name, where the parser reads U+FFFD.
std::string_view tag_name_of(const GumboStringPiece& tag) {
  if (tag.data == nullptr || tag.length < 2 || tag.data[0] != '<') return {};
  const std::size_t begin = tag.data[1] == '/' ? 2 : 1;
  std::size_t end = begin;
  while (end < tag.length && !ends_tag_name(tag.data[end])) ++end;
  return {tag.data + begin, end - begin};
}

// gumbo keeps no name for elements it does not know, only the raw start tag.
// Lower-case the name inside our own copy of the input, so Node::name() can
// hand out a view of it.
void name_unknown_elements(GumboNode* root) {
  std::vector<GumboNode*> stack{root};
  while (!stack.empty()) {
    GumboNode* n = stack.back();
    stack.pop_back();
    if (n->type == GUMBO_NODE_ELEMENT && n->v.element.tag == GUMBO_TAG_UNKNOWN) {
      const std::string_view name = tag_name_of(n->v.element.original_tag);
      // original_tag points into the buffer we own, so writing through it is ours.
      char* s = const_cast<char*>(name.data());
      for (std::size_t i = 0; i < name.size(); ++i) s[i] = ascii_lower(s[i]);
    }
    const GumboVector* kids = children_of(n);
    for (unsigned i = kids->length; i > 0; --i) stack.push_back(static_cast<GumboNode*>(kids->data[i - 1]));
  }
}

struct ParseJob {
  const GumboOptions* options;
  const char* text;
  std::size_t length;
  GumboOutput* output = nullptr;
};

void* run_parse(void* arg) {
  auto* job = static_cast<ParseJob*>(arg);
  job->output = gumbo_parse_with_options(job->options, job->text, job->length);
  return nullptr;
}

// gumbo frees the body recursively, in the middle of the parse, when a
// <frameset> replaces it: deep nesting before one overflows any normal stack.
// Such input gets a thread whose stack grows with the input (about 32 bytes
// per level, at most one level per three bytes of input, with room to spare).
GumboOutput* parse_with_gumbo(const GumboOptions& options, const char* text, std::size_t length) {
  ParseJob job{&options, text, length};
  if (ascii_find(std::string_view(text, length), "<frameset") != std::string_view::npos) {
    const std::size_t stack = std::min<std::size_t>((std::size_t{1} << 20) + 64 * length, std::size_t{1} << 30);
    pthread_attr_t attr;
    pthread_t thread;
    bool ran = false;
    if (pthread_attr_init(&attr) == 0) {
      if (pthread_attr_setstacksize(&attr, stack) == 0 && pthread_create(&thread, &attr, run_parse, &job) == 0) {
        pthread_join(thread, nullptr);
        ran = true;
      }
      pthread_attr_destroy(&attr);
    }
    if (ran) return job.output;
  }
  run_parse(&job);
  return job.output;
}

// Default layouts by tag, after the rendering rules browsers share; tags
// left out are inline.
constexpr std::array<Display, GUMBO_TAG_LAST + 1> make_display_table() {
  std::array<Display, GUMBO_TAG_LAST + 1> table{};
  for (GumboTag t : {GUMBO_TAG_HTML, GUMBO_TAG_BODY, GUMBO_TAG_ARTICLE, GUMBO_TAG_SECTION, GUMBO_TAG_NAV,
                     GUMBO_TAG_ASIDE, GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4, GUMBO_TAG_H5,
                     GUMBO_TAG_H6, GUMBO_TAG_HGROUP, GUMBO_TAG_HEADER, GUMBO_TAG_FOOTER, GUMBO_TAG_ADDRESS,
                     GUMBO_TAG_P, GUMBO_TAG_HR, GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_OL, GUMBO_TAG_UL, GUMBO_TAG_LI,
                     GUMBO_TAG_DL, GUMBO_TAG_DT, GUMBO_TAG_DD, GUMBO_TAG_FIGURE, GUMBO_TAG_FIGCAPTION,
                     GUMBO_TAG_MAIN, GUMBO_TAG_DIV, GUMBO_TAG_BR, GUMBO_TAG_TABLE, GUMBO_TAG_CAPTION,
                     GUMBO_TAG_COLGROUP, GUMBO_TAG_COL, GUMBO_TAG_TBODY, GUMBO_TAG_THEAD, GUMBO_TAG_TFOOT,
                     GUMBO_TAG_TR, GUMBO_TAG_TD, GUMBO_TAG_TH, GUMBO_TAG_FORM, GUMBO_TAG_FIELDSET, GUMBO_TAG_LEGEND,
                     GUMBO_TAG_OPTGROUP, GUMBO_TAG_OPTION, GUMBO_TAG_DETAILS, GUMBO_TAG_SUMMARY, GUMBO_TAG_MENU,
                     GUMBO_TAG_DIR, GUMBO_TAG_CENTER, GUMBO_TAG_FRAMESET, GUMBO_TAG_FRAME}) {
    table[t] = Display::Block;
  }
  for (GumboTag t : {GUMBO_TAG_PRE, GUMBO_TAG_LISTING, GUMBO_TAG_XMP, GUMBO_TAG_PLAINTEXT, GUMBO_TAG_TEXTAREA}) {
    table[t] = Display::Preformatted;
  }
  // iframe, noscript, noembed and noframes hold fallback markup as raw text.
  for (GumboTag t : {GUMBO_TAG_HEAD, GUMBO_TAG_TITLE, GUMBO_TAG_BASE, GUMBO_TAG_LINK, GUMBO_TAG_META, GUMBO_TAG_STYLE,
                     GUMBO_TAG_SCRIPT, GUMBO_TAG_NOSCRIPT, GUMBO_TAG_TEMPLATE, GUMBO_TAG_RP, GUMBO_TAG_IFRAME,
                     GUMBO_TAG_PARAM, GUMBO_TAG_AREA, GUMBO_TAG_DATALIST, GUMBO_TAG_NOFRAMES, GUMBO_TAG_NOEMBED,
                     GUMBO_TAG_BASEFONT}) {
    table[t] = Display::None;
  }
  return table;
}

constexpr std::array<Display, GUMBO_TAG_LAST + 1> kDisplayOf = make_display_table();

}  // namespace

struct Document::Impl {
  explicit Impl(std::size_t input_size) : arena(std::clamp(input_size * 8, std::size_t{16} << 10, std::size_t{4} << 20)) {}
  Arena arena;
  GumboOutput* output = nullptr;
};

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Document Document::parse(std::string_view html) { return build(html, false); }

Document Document::parse_fragment(std::string_view html) { return build(html, true); }

Document Document::build(std::string_view html, bool fragment) {
  auto impl = std::make_unique<Impl>(html.size());
  // The tree points into its input; keep a copy beside it.
  char* copy = static_cast<char*>(impl->arena.allocate(html.size() + 1));
  if (!html.empty()) std::memcpy(copy, html.data(), html.size());
  copy[html.size()] = '\0';
  bound_tree(copy, html.size());

  GumboOptions options = kGumboDefaultOptions;
  options.allocator = arena_allocate;
  options.deallocator = arena_deallocate;
  options.userdata = &impl->arena;
  // Without a limit a deeply nested file records an error per level, each
  // with a copy of the open-element stack: seconds and gigabytes.
  options.max_errors = 0;
  options.fragment_context = fragment ? GUMBO_TAG_BODY : GUMBO_TAG_LAST;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  impl->output = parse_with_gumbo(options, copy, html.size());
  name_unknown_elements(impl->output->document);
  return Document(std::move(impl));
}

Node Document::root() const { return Node(impl_->output->document); }

bool Document::quirks_mode() const {
  return impl_->output->document->v.document.doc_type_quirks_mode == GUMBO_DOCTYPE_QUIRKS;
}

std::size_t Document::memory_used() const { return impl_->arena.reserved(); }

NodeKind Node::kind() const {
  switch (n_->type) {
    case GUMBO_NODE_DOCUMENT: return NodeKind::Document;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: return NodeKind::Element;
    case GUMBO_NODE_COMMENT: return NodeKind::Comment;
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_CDATA:
    case GUMBO_NODE_WHITESPACE: break;
  }
  return NodeKind::Text;
}

std::string_view Node::name() const {
  if (n_->type != GUMBO_NODE_ELEMENT && n_->type != GUMBO_NODE_TEMPLATE) return {};
  const GumboElement& e = n_->v.element;
  if (e.tag == GUMBO_TAG_UNKNOWN) return tag_name_of(e.original_tag);
  return gumbo_normalized_tagname(e.tag);
}

Display Node::display() const {
  if (n_->type != GUMBO_NODE_ELEMENT && n_->type != GUMBO_NODE_TEMPLATE) return Display::Inline;
  return kDisplayOf[n_->v.element.tag];
}

std::size_t Node::attribute_count() const { return is_element() ? n_->v.element.attributes.length : 0; }

Attribute Node::attribute_at(std::size_t i) const {
  const auto* a = static_cast<const GumboAttribute*>(n_->v.element.attributes.data[i]);
  return {a->name, a->value};
}

std::optional<std::string_view> Node::attribute(std::string_view name) const {
  const std::size_t count = attribute_count();
  for (std::size_t i = 0; i < count; ++i) {
    const Attribute a = attribute_at(i);
    if (ascii_iequals(a.name, name)) return a.value;
  }
  return std::nullopt;
}

std::string_view Node::text() const {
  if (is_container(n_)) return {};
  return n_->v.text.text;
}

std::string Node::text_content() const {
  std::string out;
  Walker w(*this);
  while (auto step = w.next()) {
    if (step->node.is_text()) out += step->node.text();
  }
  return out;
}

std::optional<SourceSpan> Node::start_tag() const {
  if (!is_element() || n_->v.element.original_tag.length == 0) return std::nullopt;
  return SourceSpan{n_->v.element.start_pos.offset, n_->v.element.original_tag.length};
}

std::optional<SourceSpan> Node::end_tag() const {
  if (!is_element() || n_->v.element.original_end_tag.length == 0) return std::nullopt;
  return SourceSpan{n_->v.element.end_pos.offset, n_->v.element.original_end_tag.length};
}

std::size_t Node::child_count() const { return children_of(n_)->length; }

Node Node::child(std::size_t i) const { return Node(static_cast<const GumboNode*>(children_of(n_)->data[i])); }

std::optional<Node> Node::parent() const {
  if (n_->parent == nullptr) return std::nullopt;
  return Node(n_->parent);
}

Walker::Walker(Node root) : root_(root) {}

std::optional<Walker::Step> Walker::next() {
  entered_container_ = false;
  if (!started_) {
    started_ = true;
    enter(root_.n_);
    return Step{root_, false};
  }
  if (stack_.empty()) return std::nullopt;
  Frame& top = stack_.back();
  const GumboVector* kids = children_of(top.node);
  if (top.next_child < kids->length) {
    const auto* child = static_cast<const GumboNode*>(kids->data[top.next_child++]);
    enter(child);
    return Step{Node(child), false};
  }
  const GumboNode* done = top.node;
  stack_.pop_back();
  return Step{Node(done), true};
}

void Walker::enter(const GumboInternalNode* n) {
  if (!is_container(n)) return;
  stack_.push_back({n, 0});
  entered_container_ = true;
}

void Walker::skip_children() {
  if (entered_container_) stack_.back().next_child = children_of(stack_.back().node)->length;
}

std::optional<Node> first_element(Node root, std::string_view name, std::string_view with_attribute) {
  std::optional<Node> found;
  for_each_element(root, name, [&](Node n) {
    if (!with_attribute.empty() && !n.attribute(with_attribute)) return true;
    found = n;
    return false;
  });
  return found;
}

}  // namespace brenik::html
