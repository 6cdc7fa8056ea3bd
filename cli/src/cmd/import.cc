#include "cmd/import.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <memory>
#include <mutex>
#include <re2/re2.h>

#include "args.h"
#include "brenik/json.h"
#include "brenik/unicode.h"
#include "brenik/vault/cover.h"
#include "brenik/vault/db.h"
#include "brenik/vault/format.h"
#include "brenik/vault/pipeline.h"
#include "brenik/vault/sqlite.h"
#include "brenik/vault/text.h"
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

void append_link(std::string& out, std::string_view target, std::string_view content) {
  out += "<brenik-link target=\"";
  out += vault::html_escape(target);
  out += "\">";
  out += content;
  out += "</brenik-link>";
}

// Every match of re replaced by a link made of its first group (the target)
// and its second group when it took part (the content), else the target.
std::string rewrite(std::string_view text, const RE2& re) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  const re2::StringPiece input(text.data(), text.size());
  re2::StringPiece groups[3];
  const int n = std::min(3, re.NumberOfCapturingGroups() + 1);
  std::size_t pos = 0;
  while (pos < text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, groups, n)) {
    const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
    out.append(text.substr(pos, start - pos));
    const std::string_view target(groups[1].data(), groups[1].size());
    const bool aliased = n == 3 && groups[2].data() != nullptr;
    append_link(out, target, aliased ? std::string_view(groups[2].data(), groups[2].size()) : target);
    pos = start + groups[0].size();  // never empty: both patterns need at least five characters
  }
  out.append(text.substr(std::min(pos, text.size())));
  return out;
}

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

bool has_embed(std::string_view markdown) {
  return RE2::PartialMatch(re2::StringPiece(markdown.data(), markdown.size()), embed_pattern());
}

std::string rewrite_embeds(std::string_view markdown) { return rewrite(markdown, embed_pattern()); }

std::string rewrite_wiki_links(std::string_view markdown) { return rewrite(markdown, wiki_link_pattern()); }

std::string markdown_to_html(std::string_view markdown) {
  // Registration writes the library's global extension list: once, before any use.
  static std::once_flag registered;
  std::call_once(registered, cmark_gfm_core_extensions_ensure_registered);
  constexpr int kOptions = CMARK_OPT_UNSAFE;
  std::unique_ptr<cmark_parser, CmarkDeleter> parser(cmark_parser_new(kOptions));
  for (const char* name : {"table", "strikethrough", "tasklist"}) {
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser.get(), ext);
    }
  }
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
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
  std::unique_ptr<char, CmarkDeleter> html(
      cmark_render_html(doc.get(), kOptions, cmark_parser_get_syntax_extensions(parser.get())));
  return html ? std::string(html.get()) : std::string();
}

Converted convert(std::string_view text, std::string_view default_title, std::string_view now) {
  const Split split = split_front_matter(text);
  const FrontMatter fm = split.front_matter ? read_front_matter(*split.front_matter) : FrontMatter{};
  Converted out;
  out.had_embed = has_embed(split.markdown);
  const std::string linked =
      rewrite_wiki_links(out.had_embed ? rewrite_embeds(split.markdown) : std::string(split.markdown));
  const std::string body = markdown_to_html(linked);

  std::string& file = out.text;
  file.reserve(body.size() + 512);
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
  file += body;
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

Result<Prepared> prepare(tree_walk::File file, const args::Import& a) {
  auto bytes = fs::read_note_file(file.path);
  if (!bytes) return fail(bytes.error());
  if (!is_valid_utf8(*bytes)) return fail(fs::not_utf8());
  if (a.fail_on_unsupported && has_embed(split_front_matter(*bytes).markdown)) {
    return fail(BrenikError::parse("unsupported embed in " + utf8_lossy(file.path)));
  }
  const std::string_view stem = tree_walk::stem(file.name);
  Converted converted = convert(*bytes, is_valid_utf8(stem) ? stem : "Untitled", vault::now_rfc3339());
  Prepared out{std::move(file), std::move(converted.text), converted.had_embed, {}, {}, {}};
  if (!a.dry_run) {
    auto parsed = vault::parse_note(out.text);
    if (!parsed) return fail(parsed.error());
    out.note = std::move(*parsed);
    out.cover = vault::cover::derive(out.note.meta, out.note.body);
    out.body_text = vault::strip_html_tags(out.note.body);
  }
  return out;
}

// notes/plan.md -> notes/plan.html
std::string target_of(std::string_view rel, std::string_view name) {
  std::string target(rel.substr(0, rel.size() - name.size()));
  target += tree_walk::stem(name);
  target += ".html";
  return target;
}

// Index rows are committed in batches: a transaction per note costs more than
// converting it. What was written is committed before any error is reported
// and when the import ends, so notes written before a failure keep their rows.
class Batch {
 public:
  explicit Batch(vault::VaultDb* db) : db_(db) {}
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  ~Batch() { (void)commit(); }

  Status upsert(std::string_view path, const Prepared& p) {
    if (!tx_) {
      auto begun = vault::sql::Transaction::begin_immediate(db_->conn());
      if (!begun) return fail(begun.error());
      tx_.emplace(std::move(*begun));
      started_ = std::chrono::steady_clock::now();
    }
    // A savepoint per note: one that fails leaves nothing of itself behind,
    // and the notes before it are still committed.
    auto indexed = db_->upsert_note(path, p.note.meta, p.body_text, p.note.links, p.cover);
    if (!indexed) return indexed;
    if (++notes_ >= kNotes || std::chrono::steady_clock::now() - started_ >= kAge) return commit();
    return {};
  }

  Status commit() {
    if (!tx_) return {};
    Status done = tx_->commit();
    tx_.reset();
    notes_ = 0;
    return done;
  }

 private:
  static constexpr std::size_t kNotes = 500;
  static constexpr auto kAge = std::chrono::milliseconds(250);
  vault::VaultDb* db_;
  std::optional<vault::sql::Transaction> tx_;
  std::size_t notes_ = 0;
  std::chrono::steady_clock::time_point started_;
};

class Writer {
 public:
  Writer(const Context& ctx, const args::Import& a, Batch* batch) : ctx_(ctx), a_(a), batch_(batch) {}

  Status operator()(Result<Prepared>&& prepared) {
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
    auto there = fs::exists(absolute);
    if (!there) return fail(there.error());
    bool created = !*there || a_.force;
    if (created && !a_.dry_run) {
      auto written = write(absolute, prepared->text);
      if (!written) return fail(written.error());
      created = *written;
      if (created) {
        if (auto indexed = batch_->upsert(row.target, *prepared); !indexed) return indexed;
      }
    }
    if (!created) {
      row.status = "skipped";
      row.warnings.emplace_back(kExistsWarning);
    }
    return output::write_json(ctx_.out, to_json(row));
  }

  // false when, without --force, something appeared at the target meanwhile.
  Result<bool> write(const std::string& absolute, std::string_view text) {
    if (auto made = fs::create_parent_dirs(absolute); !made) return fail(made.error());
    if (a_.force) {
      if (auto w = fs::write_file(absolute, text); !w) return fail(w.error());
      return true;
    }
    auto w = fs::write_new_file(absolute, text);
    if (!w && w.error().os_error() == EEXIST) return false;
    if (!w) return fail(w.error());
    return true;
  }

  const Context& ctx_;
  const args::Import& a_;
  Batch* batch_;
};

}  // namespace

Status import(const Context& ctx, const args::Import& a) {
  // Compiled before anything else is done.
  (void)wiki_link_pattern();
  (void)embed_pattern();
  std::optional<vault::VaultDb> db;
  if (!a.dry_run) {
    auto opened = vault::VaultDb::open(ctx.root());
    if (!opened) return fail(opened.error());
    db.emplace(std::move(*opened));
  }
  std::optional<Batch> batch;
  if (db) batch.emplace(&*db);
  Status done = vault::run_pipeline<tree_walk::File>(
      [&](vault::Emit<tree_walk::File>& emit) {
        tree_walk::walk(
            a.src, [](std::string_view) { return false; },
            [&](tree_walk::File&& file) { return !tree_walk::has_extension(file.name, "md") || emit(std::move(file)); });
      },
      [&](tree_walk::File&& file) { return prepare(std::move(file), a); },
      Writer(ctx, a, batch ? &*batch : nullptr), vault::PipelineOptions{.ordered = true});
  if (!batch) return done;
  Status committed = batch->commit();
  return done ? committed : done;
}

}  // namespace brenik::cli::cmd::import
