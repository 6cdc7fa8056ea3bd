#include "cmd/import.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>
#include <utility>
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

nlohmann::ordered_json to_json(const ImportRow& row) {
  nlohmann::ordered_json j;
  j["source"] = row.source;
  j["target"] = row.target;
  j["status"] = row.status;
  j["warnings"] = row.warnings;
  return j;
}

Converted convert(std::string_view text, std::string_view default_title, std::string_view now,
                  const LinkContext& links) {
  const Split split = split_front_matter(text);
  const FrontMatter fm = split.front_matter ? read_front_matter(*split.front_matter) : FrontMatter{};
  Body body = markdown_to_html(split.markdown, links);
  const vault::NoteHead head{.version = "1",
                             .title = fm.title ? std::string_view(*fm.title) : default_title,
                             .created = now,
                             .modified = now,
                             .tags = fm.tags,
                             .extra = fm.custom};
  return Converted{vault::write_note(head, body.html, vault::NoteLayout::kOneLine), body.had_embed};
}

namespace {

// notes/plan.md -> notes/plan
std::string note_of(std::string_view rel, std::string_view name) {
  std::string note(rel.substr(0, rel.size() - name.size()));
  note += tree_walk::stem(name);
  return note;
}

// notes/plan.md -> notes/plan.html
std::string target_of(std::string_view rel, std::string_view name) { return note_of(rel, name) + ".html"; }

bool in_index_folder(std::string_view target) { return target == ".brenik" || target.starts_with(".brenik/"); }

// A new note file a worker made ahead of its turn. It is removed again
// unless the writing thread keeps it when the note's turn comes, so a stop
// or an error before then leaves no file that was never reported.
class Placed {
 public:
  Placed() = default;
  Placed(const VaultFs* files, std::string rel, std::string typed)
      : files_(files), rel_(std::move(rel)), typed_(std::move(typed)) {}
  Placed(Placed&& other) noexcept
      : files_(std::exchange(other.files_, nullptr)), rel_(std::move(other.rel_)), typed_(std::move(other.typed_)) {}
  Placed& operator=(Placed&& other) noexcept {
    if (this != &other) {
      drop();
      files_ = std::exchange(other.files_, nullptr);
      rel_ = std::move(other.rel_);
      typed_ = std::move(other.typed_);
    }
    return *this;
  }
  ~Placed() { drop(); }

  void keep() { files_ = nullptr; }

 private:
  // Made by this import a moment ago with an exclusive create, so nothing
  // else is lost with it.
  void drop() {
    if (files_ != nullptr) (void)files_->remove(rel_, typed_);
    files_ = nullptr;
  }

  const VaultFs* files_ = nullptr;
  std::string rel_, typed_;
};

// How far the writing thread has got, in walk order: a worker whose note
// goes to a folder that an earlier note's turn makes waits for that turn.
class Progress {
 public:
  // The writing thread is done with the first n notes.
  void passed(std::size_t n) {
    {
      std::lock_guard lock(mu_);
      passed_ = n;
    }
    ready_.notify_all();
  }
  void stop() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    ready_.notify_all();
  }
  // True once the writing thread is past note i; false when it stopped or
  // is slow to get there (a worker then leaves its note to it).
  bool wait_past(std::size_t i) {
    std::unique_lock lock(mu_);
    return ready_.wait_for(lock, std::chrono::milliseconds(250), [&] { return passed_ > i || stopped_; }) &&
           !stopped_;
  }

 private:
  std::mutex mu_;
  std::condition_variable ready_;
  std::size_t passed_ = 0;
  bool stopped_ = false;
};

// What workers may write ahead: new notes, through `files`, once their folder
// is there. first_in_folder[i] is the first note of note i's run of notes in
// one folder; that note's turn makes the folder when it is missing.
struct EarlyWrites {
  const VaultFs* files;
  const std::vector<std::size_t>* first_in_folder;
  Progress* progress;
};

// What a worker's early write of a new note found.
enum class Early { NotTried, Made, Exists };

// A Markdown file read, converted and, unless nothing is to be written,
// parsed back as the index will store it: the costly steps, done on a worker.
struct Prepared {
  tree_walk::File file;
  std::string text;
  bool had_embed = false;
  vault::ParsedNote note;
  vault::NoteCover cover;
  std::string body_text;
  Early early = Early::NotTried;
  Placed placed;
};

// Creating the note file is most of a note's cost on the writing thread, so
// workers create new notes (never replace) in folders that are already there.
// Anything else, an error included, is left to the writing thread, which
// writes and reports it in walk order as it always did; a failed create
// leaves nothing behind to get in its way.
void write_early(Prepared& p, std::size_t i, const EarlyWrites& early) {
  std::string target = target_of(p.file.rel, p.file.name);
  if (in_index_folder(target)) return;
  std::string typed = utf8_lossy(target);
  auto made = early.files->create(target, p.text, typed);
  const std::size_t first = (*early.first_in_folder)[i];
  if (!made && made.error().os_error() == ENOENT && first < i && early.progress->wait_past(first)) {
    made = early.files->create(target, p.text, typed);
  }
  if (made) {
    p.early = Early::Made;
    p.placed = Placed(early.files, std::move(target), std::move(typed));
  } else if (made.error().os_error() == EEXIST) {
    p.early = Early::Exists;
  }
}

// early: what workers may write ahead of the note's turn (null: nothing).
Result<Prepared> prepare(tree_walk::File file, std::size_t i, const LinkContext& links, const args::Import& a,
                         const EarlyWrites* early) {
  auto bytes = files::read_note_file(file.path);
  if (!bytes) return fail(bytes.error());
  if (!is_valid_utf8(*bytes)) return fail(fs::not_utf8());
  const std::string_view stem = tree_walk::stem(file.name);
  Converted converted = convert(*bytes, is_valid_utf8(stem) ? stem : "Untitled", vault::now_rfc3339(), links);
  if (a.fail_on_unsupported && converted.had_embed) {
    return fail(BrenikError::parse("unsupported embed in " + utf8_lossy(file.path)));
  }
  Prepared out{std::move(file), std::move(converted.text), converted.had_embed, {}, {}, {}, Early::NotTried, {}};
  if (!a.dry_run) {
    auto parsed = vault::parse_note(out.text);
    if (!parsed) return fail(parsed.error());
    out.note = std::move(*parsed);
    out.cover = vault::cover::derive(out.note.meta, out.note.body);
    out.body_text = vault::searchable_text(out.note.body);
    if (early != nullptr) write_early(out, i, *early);
  }
  return out;
}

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
  Writer(const Context& ctx, const args::Import& a, Batch* batch, Progress* progress)
      : ctx_(ctx), a_(a), batch_(batch), progress_(progress) {}

  Status operator()(Result<Prepared>&& prepared) {
    Status done = stop_signal.load() != 0 ? fail(BrenikError::io_message("interrupted", EINTR))
                                          : write_and_report(std::move(prepared));
    if (!done && batch_ != nullptr) (void)batch_->commit();
    if (done) {
      progress_->passed(++written_);
    } else {
      progress_->stop();
    }
    return done;
  }

 private:
  Status write_and_report(Result<Prepared>&& prepared) {
    if (!prepared) return fail(prepared.error());
    const tree_walk::File& file = prepared->file;
    const std::string target_bytes = target_of(file.rel, file.name);
    ImportRow row{utf8_lossy(file.path), utf8_lossy(target_bytes), "created", {}};
    if (prepared->had_embed) row.warnings.emplace_back(kEmbedWarning);
    if (in_index_folder(target_bytes)) return fail(notes::outside_vault(row.target));

    const std::string absolute = fs::join(ctx_.root(), target_bytes);
    bool created = true;
    if (a_.dry_run && !a_.force) {
      auto there = fs::exists(absolute);
      if (!there) return fail(there.error());
      created = !*there;
    } else if (!a_.dry_run) {
      if (prepared->early == Early::Made) {
        prepared->placed.keep();
      } else if (prepared->early == Early::Exists) {
        created = false;
      } else {
        // Without --force, the exclusive create tells whether something is there.
        auto written = write(absolute, target_bytes, row.target, prepared->text);
        if (!written) return fail(written.error());
        created = *written;
      }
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
  Progress* progress_;
  std::size_t written_ = 0;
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
  compile_link_patterns();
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
  // Outlive the pipeline: notes made ahead and never reached are removed through early_files.
  Progress progress;
  std::optional<VaultFs> early_files;
  std::vector<std::size_t> first_in_folder(files.size());
  std::optional<EarlyWrites> early;
  if (!a.dry_run && !a.force) {
    if (auto opened = VaultFs::open(ctx.root())) early_files.emplace(std::move(*opened));
    for (std::size_t i = 0; i < files.size(); ++i) {
      const auto folder = [&](std::size_t k) { return vault_path::parent(files[k].rel); };
      first_in_folder[i] = i > 0 && folder(i) == folder(i - 1) ? first_in_folder[i - 1] : i;
    }
    if (early_files) early.emplace(EarlyWrites{&*early_files, &first_in_folder, &progress});
  }
  Status done;
  {
    const StopSignals stop_signals;
    done = vault::run_pipeline<std::size_t>(
      [&](vault::Emit<std::size_t>& emit) {
        for (std::size_t i = 0; i < files.size(); ++i) {
          if (!emit(i)) return;
        }
      },
      [&](std::size_t i) {
        return prepare(files[i], i, LinkContext{&resolver, notes[i]}, a, early ? &*early : nullptr);
      },
      Writer(ctx, a, batch ? &*batch : nullptr, &progress), vault::PipelineOptions{.ordered = true});
    if (batch) {
      Status committed = batch->commit();
      if (done) done = std::move(committed);
    }
  }
  StopSignals::pass_on();
  return done;
}

}  // namespace brenik::cli::cmd::import
