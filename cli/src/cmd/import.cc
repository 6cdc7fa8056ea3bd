#include "cmd/import.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <csignal>
#include <memory>
#include <mutex>
#include <optional>
#include <re2/re2.h>
#include <sys/stat.h>

#include "args.h"
#include "brenik/files.h"
#include "brenik/json.h"
#include "brenik/unicode.h"
#include "brenik/vault/cover.h"
#include "brenik/vault/db.h"
#include "brenik/vault/format.h"
#include "brenik/vault/pipeline.h"
#include "brenik/vault/sqlite.h"
#include "brenik/vault/text.h"
#include "brenik/vault_fs.h"
#include "brenik/vault_path.h"
#include "cmd/notes.h"
#include "context.h"
#include "fs.h"
#include "tree_walk.h"

namespace brenik::cli::cmd::import {
namespace {

const RE2& wiki_link_pattern() {
  static const RE2 re(R"(\[\[([^\]|]+)(?:\|([^\]]+))?\]\])");
  return re;
}

const RE2& embed_pattern() {
  static const RE2 re(R"(!\[\[([^\]]+)\]\])");
  return re;
}

std::string_view trim_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// Calls piece(text) for each piece of s between separators.
template <class F>
void split(std::string_view s, char sep, F&& piece) {
  for (;;) {
    const auto at = s.find(sep);
    piece(s.substr(0, at));
    if (at == std::string_view::npos) return;
    s.remove_prefix(at + 1);
  }
}

std::vector<std::string> read_tags(std::string_view value) {
  std::vector<std::string> tags;
  if (value.size() >= 2 && value.front() == '[' && value.back() == ']') {
    split(value.substr(1, value.size() - 2), ',', [&](std::string_view piece) {
      piece = trim_quotes(trim_white_space(piece));
      if (!piece.empty()) tags.emplace_back(piece);
    });
  } else {
    split(value, ',', [&](std::string_view piece) { tags.emplace_back(trim_white_space(piece)); });
  }
  return tags;
}

// Calls on_gap(text) for the text between matches of re and on_match(groups)
// for each match, in order.
template <class Gap, class Match>
void for_each_match(std::string_view text, const RE2& re, Gap&& on_gap, Match&& on_match) {
  const re2::StringPiece input(text.data(), text.size());
  re2::StringPiece groups[3];
  const int n = std::min(3, re.NumberOfCapturingGroups() + 1);
  std::size_t pos = 0;
  while (pos < text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, groups, n)) {
    const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
    on_gap(text.substr(pos, start - pos));
    on_match(groups, n);
    pos = start + groups[0].size();  // never empty: both patterns need at least five characters
  }
  on_gap(text.substr(std::min(pos, text.size())));
}

std::string_view view(const re2::StringPiece& p) { return {p.data(), p.size()}; }

void append_meta(std::string& out, std::string_view name, std::string_view content) {
  out += "<meta name=\"brenik:";
  out += vault::html_escape(name);
  out += "\" content=\"";
  out += vault::html_escape(content);
  out += "\">";
}

struct CmarkDeleter {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
  void operator()(cmark_node* n) const { cmark_node_free(n); }
  void operator()(char* s) const { cmark_get_default_mem_allocator()->free(s); }
};

// Wiki links are found in the Markdown text but decided on the parsed
// document, where code is told apart from prose. Before parsing, the two ends
// of every link ("[[target|" and "]]") are replaced by placeholders: U+2E28,
// a number, U+2E29. They are punctuation, like the brackets they stand for,
// so emphasis around a link parses as it would around the link's text, and
// the library never splits or changes them. A U+2E28 of the file itself
// gets a placeholder of its own, so every one in the document is ours.
constexpr std::string_view kOpen = "\xE2\xB8\xA8";
constexpr std::string_view kClose = "\xE2\xB8\xA9";

class LinkRewriter {
 public:
  explicit LinkRewriter(const LinkContext& context) : context_(context) {}

  // The Markdown with placeholders.
  std::string protect(std::string_view markdown) {
    std::string out;
    out.reserve(markdown.size() + markdown.size() / 8);
    // Embeds first, as their pattern also matches a wiki link's brackets;
    // wiki links in the text between them.
    for_each_match(
        markdown, embed_pattern(),
        [&](std::string_view gap) {
          for_each_match(
              gap, wiki_link_pattern(), [&](std::string_view text) { copy(out, text); },
              [&](const re2::StringPiece* g, int n) {
                const bool aliased = n == 3 && g[2].data() != nullptr;
                // A target that runs over lines would take line breaks out of
                // the document with it and change its blocks.
                if (aliased && view(g[1]).find('\n') != std::string_view::npos) return copy(out, view(g[0]));
                const std::string open = aliased ? "[[" + std::string(view(g[1])) + "|" : "[[";
                add_link(out, view(g[1]), false, open, aliased ? view(g[2]) : view(g[1]));
              });
        },
        [&](const re2::StringPiece* g, int) { add_link(out, view(g[1]), true, "![[", view(g[1])); });
    return out;
  }

  // Notes where each placeholder ended up in the parsed document.
  void survey(cmark_node* doc) {
    std::unique_ptr<cmark_iter, void (*)(cmark_iter*)> it(cmark_iter_new(doc), cmark_iter_free);
    int in_image = 0;
    for (cmark_event_type ev; (ev = cmark_iter_next(it.get())) != CMARK_EVENT_DONE;) {
      cmark_node* node = cmark_iter_get_node(it.get());
      const cmark_node_type type = cmark_node_get_type(node);
      if (type == CMARK_NODE_IMAGE) in_image += ev == CMARK_EVENT_ENTER ? 1 : -1;
      if (ev == CMARK_EVENT_EXIT) continue;
      bool touched = false;
      auto place = [&](const char* text, const void* container) {
        if (text == nullptr || std::strstr(text, kOpen.data()) == nullptr) return;
        touched = true;
        for_each_piece(text, [&](std::size_t piece) {
          Piece& p = pieces_[piece];
          if (p.kind == Piece::Literal) return;
          Link& link = links_[p.link];
          if (container == nullptr || in_image > 0) link.kept = true;
          const void*& end = p.kind == Piece::Open ? link.open_in : link.close_in;
          end = container;
        });
      };
      switch (type) {
        case CMARK_NODE_TEXT:
          place(cmark_node_get_literal(node), cmark_node_parent(node));
          break;
        case CMARK_NODE_HTML_INLINE:
        case CMARK_NODE_HTML_BLOCK:
          place(cmark_node_get_literal(node), node);
          break;
        case CMARK_NODE_CODE:
          place(cmark_node_get_literal(node), nullptr);
          break;
        case CMARK_NODE_CODE_BLOCK:
          place(cmark_node_get_literal(node), nullptr);
          place(cmark_node_get_fence_info(node), nullptr);
          break;
        case CMARK_NODE_LINK:
        case CMARK_NODE_IMAGE:
          place(cmark_node_get_url(node), nullptr);
          place(cmark_node_get_title(node), nullptr);
          break;
        default:
          break;
      }
      if (touched) touched_.push_back(node);
    }
    for (Link& link : links_) {
      link.kept = link.kept || link.open_in == nullptr || link.open_in != link.close_in;
      if (!link.kept && link.embed) had_embed_ = true;
    }
  }

  // Every placeholder replaced: by the link's element where the link stands,
  // else by the text it stood for.
  void rewrite() {
    for (cmark_node* node : touched_) {
      switch (cmark_node_get_type(node)) {
        case CMARK_NODE_TEXT:
          split_text(node);
          break;
        case CMARK_NODE_HTML_INLINE:
        case CMARK_NODE_HTML_BLOCK:
        case CMARK_NODE_CODE:
          cmark_node_set_literal(node, restore(cmark_node_get_literal(node)).c_str());
          break;
        case CMARK_NODE_CODE_BLOCK:
          cmark_node_set_literal(node, restore(cmark_node_get_literal(node)).c_str());
          cmark_node_set_fence_info(node, restore(cmark_node_get_fence_info(node)).c_str());
          break;
        case CMARK_NODE_LINK:
        case CMARK_NODE_IMAGE:
          cmark_node_set_url(node, restore(cmark_node_get_url(node)).c_str());
          cmark_node_set_title(node, restore(cmark_node_get_title(node)).c_str());
          break;
        default:
          break;
      }
    }
  }

  bool had_embed() const { return had_embed_; }

 private:
  struct Piece {
    enum Kind { Literal, Open, Close } kind;
    std::size_t link = 0;   // for Open and Close
    std::string original;   // the text the placeholder stands for
  };
  struct Link {
    std::string target;  // as written
    bool embed = false;
    const void* open_in = nullptr;  // the node holding each end; nullptr: code, an address
    const void* close_in = nullptr;
    bool kept = false;  // stays as written
  };

  void add(std::string& out, Piece piece) {
    out += kOpen;
    out += std::to_string(pieces_.size());
    out += kClose;
    pieces_.push_back(std::move(piece));
  }

  void copy(std::string& out, std::string_view text) {
    for (std::size_t at; (at = text.find(kOpen)) != std::string_view::npos;) {
      out.append(text.substr(0, at));
      add(out, Piece{Piece::Literal, 0, std::string(kOpen)});
      text.remove_prefix(at + kOpen.size());
    }
    out.append(text);
  }

  void add_link(std::string& out, std::string_view target, bool embed, std::string open, std::string_view content) {
    links_.push_back(Link{std::string(target), embed});
    add(out, Piece{Piece::Open, links_.size() - 1, std::move(open)});
    copy(out, content);
    add(out, Piece{Piece::Close, links_.size() - 1, "]]"});
  }

  // Calls on_text(text) and on_piece(index) for the parts of text in order.
  template <class Text, class OnPiece>
  void for_each_part(std::string_view text, Text&& on_text, OnPiece&& on_piece) const {
    for (std::size_t at; (at = text.find(kOpen)) != std::string_view::npos;) {
      on_text(text.substr(0, at));
      std::string_view rest = text.substr(at + kOpen.size());
      std::size_t piece = 0, digits = 0;
      while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9' && piece < pieces_.size()) {
        piece = piece * 10 + static_cast<std::size_t>(rest[digits++] - '0');
      }
      if (digits == 0 || piece >= pieces_.size() || !rest.substr(digits).starts_with(kClose)) {
        on_text(kOpen);  // not ours after all; cannot happen, but never lose text
        text = rest;
        continue;
      }
      on_piece(piece);
      text = rest.substr(digits + kClose.size());
    }
    on_text(text);
  }

  template <class OnPiece>
  void for_each_piece(std::string_view text, OnPiece&& on_piece) const {
    for_each_part(text, [](std::string_view) {}, on_piece);
  }

  bool live(const Piece& p) const { return p.kind != Piece::Literal && !links_[p.link].kept; }

  std::string element(const Piece& p) const {
    if (p.kind == Piece::Close) return "</brenik-link>";
    const Link& link = links_[p.link];
    std::optional<std::string> resolved;
    if (context_.resolver != nullptr) resolved = context_.resolver->resolve(link.target, context_.from);
    return "<brenik-link target=\"" + vault::html_escape(resolved ? *resolved : link.target) + "\">";
  }

  std::string restore(const char* text) const {
    std::string out;
    if (text == nullptr) return out;
    for_each_part(
        text, [&](std::string_view t) { out.append(t); },
        [&](std::size_t i) {
          const Piece& p = pieces_[i];
          out += live(p) ? element(p) : p.original;
        });
    return out;
  }

  // A text node becomes text and the elements of the links that stand in it.
  void split_text(cmark_node* node) {
    std::string text;
    bool split = false;
    auto insert = [&](cmark_node_type type, const std::string& literal) {
      cmark_node* part = cmark_node_new(type);
      cmark_node_set_literal(part, literal.c_str());
      cmark_node_insert_before(node, part);
    };
    for_each_part(
        cmark_node_get_literal(node), [&](std::string_view t) { text.append(t); },
        [&](std::size_t i) {
          const Piece& p = pieces_[i];
          if (!live(p)) return text.append(p.original), void();
          if (!text.empty()) insert(CMARK_NODE_TEXT, text);
          text.clear();
          insert(CMARK_NODE_HTML_INLINE, element(p));
          split = true;
        });
    if (split && text.empty()) {
      cmark_node_free(node);  // unlinks it first
    } else {
      cmark_node_set_literal(node, text.c_str());
    }
  }

  const LinkContext& context_;
  std::vector<Piece> pieces_;
  std::vector<Link> links_;
  std::vector<cmark_node*> touched_;
  bool had_embed_ = false;
};

}  // namespace

nlohmann::ordered_json to_json(const ImportRow& row) {
  nlohmann::ordered_json j;
  j["source"] = row.source;
  j["target"] = row.target;
  j["status"] = row.status;
  j["warnings"] = row.warnings;
  return j;
}

Split split_front_matter(std::string_view text) {
  std::size_t open = 0;
  if (text.starts_with("---\n")) {
    open = 4;
  } else if (text.starts_with("---\r\n")) {
    open = 5;
  } else {
    return {std::nullopt, text};
  }
  const std::string_view rest = text.substr(open);
  for (std::size_t from = 0;;) {
    const auto at = rest.find("\n---", from);
    if (at == std::string_view::npos) return {std::nullopt, text};
    const std::string_view after = rest.substr(at + 4);
    const std::size_t end = after.starts_with('\n') ? 1 : after.starts_with("\r\n") ? 2 : 0;
    if (end != 0) {
      std::string_view block = rest.substr(0, at);
      if (block.ends_with('\r')) block.remove_suffix(1);
      return {block, after.substr(end)};
    }
    from = at + 1;
  }
}

FrontMatter read_front_matter(std::string_view block) {
  FrontMatter fm;
  split(block, '\n', [&](std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_white_space(line);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view key = trim_white_space(line.substr(0, colon));
    const std::string_view value = trim_white_space(line.substr(colon + 1));
    if (key == "title") {
      fm.title = std::string(trim_quotes(value));
    } else if (key == "tags") {
      if (!value.empty()) fm.tags = read_tags(value);
    } else if (key == "created" || key == "modified") {
      // The note is stamped with the time of the import.
    } else {
      fm.custom.emplace_back("custom:" + std::string(key), std::string(trim_quotes(value)));
    }
  });
  return fm;
}

Body markdown_to_html(std::string_view markdown, const LinkContext& links) {
  // Registration writes the library's global extension list: once, before any use.
  static std::once_flag registered;
  std::call_once(registered, cmark_gfm_core_extensions_ensure_registered);
  constexpr int kOptions = CMARK_OPT_UNSAFE;
  LinkRewriter rewriter(links);
  const std::string protected_markdown = rewriter.protect(markdown);

  std::unique_ptr<cmark_parser, CmarkDeleter> parser(cmark_parser_new(kOptions));
  for (const char* name : {"table", "strikethrough", "tasklist"}) {
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser.get(), ext);
    }
  }
  cmark_parser_feed(parser.get(), protected_markdown.data(), protected_markdown.size());
  std::unique_ptr<cmark_node, CmarkDeleter> doc;
  {
    // The inline phase, inside finish, switches the extensions' special
    // characters on and off in one table the library keeps for the whole
    // process: a parse ending on one thread would turn strikethrough off for
    // a parse still running on another. Block parsing and rendering touch no
    // shared state and stay parallel.
    static std::mutex inline_phase;
    std::lock_guard lock(inline_phase);
    doc.reset(cmark_parser_finish(parser.get()));
  }
  rewriter.survey(doc.get());
  rewriter.rewrite();
  std::unique_ptr<char, CmarkDeleter> html(
      cmark_render_html(doc.get(), kOptions, cmark_parser_get_syntax_extensions(parser.get())));
  return Body{html ? std::string(html.get()) : std::string(), rewriter.had_embed()};
}

Converted convert(std::string_view text, std::string_view default_title, std::string_view now,
                  const LinkContext& links) {
  const Split split = split_front_matter(text);
  const FrontMatter fm = split.front_matter ? read_front_matter(*split.front_matter) : FrontMatter{};
  Body body = markdown_to_html(split.markdown, links);
  Converted out;
  out.had_embed = body.had_embed;

  std::string& file = out.text;
  file.reserve(body.html.size() + 512);
  file += "<!DOCTYPE html><html><head>";
  append_meta(file, "version", "1");
  append_meta(file, "title", fm.title ? std::string_view(*fm.title) : default_title);
  append_meta(file, "created", now);
  append_meta(file, "modified", now);
  if (!fm.tags.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < fm.tags.size(); ++i) {
      if (i > 0) joined += ',';
      joined += fm.tags[i];
    }
    append_meta(file, "tags", joined);
  }
  for (const auto& [key, value] : fm.custom) append_meta(file, key, value);
  file += "</head><body>";
  file += body.html;
  file += "</body></html>";
  return out;
}

}  // namespace brenik::cli::cmd::import

namespace brenik::cli::cmd::import {
namespace {

// A Markdown file read, converted and, unless nothing is to be written,
// parsed back as the index will store it: the costly steps, done on a worker.
struct Prepared {
  tree_walk::File file;
  std::string text;
  bool had_embed = false;
  vault::ParsedNote note;
  vault::NoteCover cover;
  std::string body_text;
};

Result<Prepared> prepare(tree_walk::File file, const LinkContext& links, const args::Import& a) {
  auto bytes = files::read_note_file(file.path);
  if (!bytes) return fail(bytes.error());
  if (!is_valid_utf8(*bytes)) return fail(fs::not_utf8());
  const std::string_view stem = tree_walk::stem(file.name);
  Converted converted = convert(*bytes, is_valid_utf8(stem) ? stem : "Untitled", vault::now_rfc3339(), links);
  if (a.fail_on_unsupported && converted.had_embed) {
    return fail(BrenikError::parse("unsupported embed in " + utf8_lossy(file.path)));
  }
  Prepared out{std::move(file), std::move(converted.text), converted.had_embed, {}, {}, {}};
  if (!a.dry_run) {
    auto parsed = vault::parse_note(out.text);
    if (!parsed) return fail(parsed.error());
    out.note = std::move(*parsed);
    out.cover = vault::cover::derive(out.note.meta, out.note.body);
    out.body_text = vault::searchable_text(out.note.body);
  }
  return out;
}

// notes/plan.md -> notes/plan
std::string note_of(std::string_view rel, std::string_view name) {
  std::string note(rel.substr(0, rel.size() - name.size()));
  note += tree_walk::stem(name);
  return note;
}

// notes/plan.md -> notes/plan.html
std::string target_of(std::string_view rel, std::string_view name) { return note_of(rel, name) + ".html"; }

// Index rows are committed in batches: a transaction per note costs more than
// converting it. What was written is committed before any error is reported
// and when the import ends, so notes written before a failure keep their rows.
//
// Notes are written without a savepoint each (one makes the full-text index
// write out its pending terms: a third of the import's time), so a note that
// fails half-way cannot be undone alone. Instead the batch keeps its rows until
// they are committed; after a failure it rolls back and writes them again,
// each in a transaction of its own.
class Batch {
 public:
  explicit Batch(vault::VaultDb* db) : db_(db) {}
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  ~Batch() { (void)commit(); }

  Status upsert(std::string path, Prepared&& p) {
    if (!tx_) {
      auto begun = vault::sql::Transaction::begin_immediate(db_->conn());
      if (!begun) return fail(begun.error());
      tx_.emplace(std::move(*begun));
      started_ = std::chrono::steady_clock::now();
    }
    Row& row = rows_.emplace_back(
        Row{std::move(path), std::move(p.note.meta), std::move(p.body_text), std::move(p.note.links), std::move(p.cover)});
    bytes_ += row.body_text.size();
    if (auto indexed = db_->upsert_note_in_transaction(row.path, row.meta, row.body_text, row.links, row.cover);
        !indexed) {
      rows_.pop_back();
      recover();
      return indexed;
    }
    if (rows_.size() >= kNotes || bytes_ >= kBytes || std::chrono::steady_clock::now() - started_ >= kAge) {
      return commit();
    }
    return {};
  }

  Status commit() {
    if (!tx_) return {};
    Status done = tx_->commit();
    if (done) {
      tx_.reset();
      rows_.clear();
      bytes_ = 0;
    } else {
      recover();
    }
    return done;
  }

 private:
  struct Row {
    std::string path;
    vault::NoteMeta meta;
    std::string body_text;
    std::vector<std::string> links;
    vault::NoteCover cover;
  };

  // Rolls back and writes the batch's rows again, one transaction each, as far
  // as that goes; the failure that led here is what gets reported.
  void recover() {
    tx_.reset();
    for (const Row& row : rows_) {
      if (!db_->upsert_note(row.path, row.meta, row.body_text, row.links, row.cover)) break;
    }
    rows_.clear();
    bytes_ = 0;
  }

  static constexpr std::size_t kNotes = 500;
  static constexpr std::size_t kBytes = std::size_t{32} << 20;
  static constexpr auto kAge = std::chrono::milliseconds(250);
  vault::VaultDb* db_;
  std::optional<vault::sql::Transaction> tx_;
  std::vector<Row> rows_;
  std::size_t bytes_ = 0;
  std::chrono::steady_clock::time_point started_;
};

// Ctrl-C, a hang-up or a plain kill stops the import after the note at hand,
// once the rows of the notes written are committed; then the signal ends the
// process as it would have.
std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_stop_signal(int sig) { stop_signal.store(sig); }

class StopSignals {
 public:
  StopSignals() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      sigaction(kSignals[i], nullptr, &old_[i]);
      // A signal ignored on purpose (nohup) stays ignored.
      if (old_[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &action, nullptr);
    }
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  ~StopSignals() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &old_[i], nullptr);
  }
  // After the handlers are restored, ends the process by the signal that came, if one did.
  static void pass_on() {
    if (const int sig = stop_signal.load()) std::raise(sig);
  }

 private:
  static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
  std::array<struct sigaction, 3> old_{};
};

class Writer {
 public:
  Writer(const Context& ctx, const args::Import& a, Batch* batch) : ctx_(ctx), a_(a), batch_(batch) {}

  Status operator()(Result<Prepared>&& prepared) {
    if (stop_signal.load() != 0) return fail(BrenikError::io_message("interrupted", EINTR));
    Status done = write_and_report(std::move(prepared));
    if (!done && batch_ != nullptr) (void)batch_->commit();
    return done;
  }

 private:
  Status write_and_report(Result<Prepared>&& prepared) {
    if (!prepared) return fail(prepared.error());
    const tree_walk::File& file = prepared->file;
    const std::string target_bytes = target_of(file.rel, file.name);
    ImportRow row{utf8_lossy(file.path), utf8_lossy(target_bytes), "created", {}};
    if (prepared->had_embed) row.warnings.emplace_back(kEmbedWarning);
    if (target_bytes == ".brenik" || target_bytes.starts_with(".brenik/")) return fail(notes::outside_vault(row.target));

    const std::string absolute = fs::join(ctx_.root(), target_bytes);
    bool created = true;
    if (a_.dry_run && !a_.force) {
      auto there = fs::exists(absolute);
      if (!there) return fail(there.error());
      created = !*there;
    } else if (!a_.dry_run) {
      // Without --force, the exclusive create tells whether something is there.
      auto written = write(absolute, target_bytes, row.target, prepared->text);
      if (!written) return fail(written.error());
      created = *written;
      if (created) {
        if (auto indexed = batch_->upsert(row.target, std::move(*prepared)); !indexed) return indexed;
      }
    }
    if (!created) {
      row.status = "skipped";
      row.warnings.emplace_back(kExistsWarning);
    }
    return output::write_json(ctx_.out, to_json(row));
  }

  // false when, without --force, something is at the target.
  Result<bool> write(const std::string& absolute, std::string_view rel, std::string_view target, std::string_view text) {
    if (!files_) {
      auto opened = VaultFs::open(ctx_.root());
      if (!opened) return fail(opened.error());
      files_.emplace(std::move(*opened));
    }
    const std::string_view folder = std::string_view(absolute).substr(0, absolute.rfind('/') + 1);
    // Most notes share their folder with the one before.
    const auto make_folder = [&]() -> Status {
      // Never through a link that leads out of the vault.
      if (auto inside = notes::refuse_outside(ctx_.root(), rel, target); !inside) return inside;
      if (auto made = files_->folder(vault_path::parent(rel), target, true); !made) return fail(made.error());
      return {};
    };
    if (folder != made_folder_) {
      if (auto made = make_folder(); !made) return fail(made.error());
      made_folder_ = folder;
    }
    const auto write_note = [&] { return a_.force ? files_->replace(rel, text, target) : files_->create(rel, text, target); };
    auto w = write_note();
    if (!w && w.error().os_error() == ENOENT) {
      // The folder went away meanwhile.
      if (auto made = make_folder(); !made) return fail(made.error());
      w = write_note();
    }
    if (!w && !a_.force && w.error().os_error() == EEXIST) return false;
    if (!w) return fail(w.error());
    return true;
  }

  std::optional<VaultFs> files_;
  std::string made_folder_;

  const Context& ctx_;
  const args::Import& a_;
  Batch* batch_;
};

}  // namespace

// The source must be a folder that is there: a typo or a single file would
// otherwise import nothing and still report success.
static Status check_source(const std::string& src) {
  if (auto nul = fs::refuse_nul(src); !nul) return nul;
  struct stat st;
  if (::stat(src.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return fail(BrenikError::not_found(utf8_lossy(src)));
    return fail(fs::about_file(BrenikError::io(errno), src));
  }
  if (!S_ISDIR(st.st_mode)) return fail(fs::about_file(BrenikError::io(ENOTDIR), src));
  return {};
}

Status import(const Context& ctx, const args::Import& a) {
  if (auto source = check_source(a.src); !source) return source;
  // Compiled before anything else is done.
  (void)wiki_link_pattern();
  (void)embed_pattern();
  std::optional<vault::VaultDb> db;
  if (!a.dry_run) {
    auto opened = notes::open_index(ctx);
    if (!opened) return fail(opened.error());
    db.emplace(std::move(*opened));
  }
  // Links name notes anywhere in the tree, so the whole tree is known first.
  std::vector<tree_walk::File> files;
  tree_walk::walk(
      a.src, [](std::string_view) { return false; },
      [&](tree_walk::File&& file) {
        if (tree_walk::has_extension(file.name, "md")) files.push_back(std::move(file));
        return true;
      });
  std::vector<std::string> notes;
  notes.reserve(files.size());
  for (const auto& file : files) notes.push_back(utf8_lossy(note_of(file.rel, file.name)));
  const LinkResolver resolver(notes);

  std::optional<Batch> batch;
  if (db) batch.emplace(&*db);
  Status done;
  {
    const StopSignals stop_signals;
    done = vault::run_pipeline<std::size_t>(
      [&](vault::Emit<std::size_t>& emit) {
        for (std::size_t i = 0; i < files.size(); ++i) {
          if (!emit(i)) return;
        }
      },
      [&](std::size_t i) { return prepare(files[i], LinkContext{&resolver, notes[i]}, a); },
      Writer(ctx, a, batch ? &*batch : nullptr), vault::PipelineOptions{.ordered = true});
    if (batch) {
      Status committed = batch->commit();
      if (done) done = std::move(committed);
    }
  }
  StopSignals::pass_on();
  return done;
}

}  // namespace brenik::cli::cmd::import
