#include "cmd/import.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <sys/stat.h>

#include "args.h"
#include "brenik/files.h"
#include "brenik/json.h"
#include "brenik/unique_fd.h"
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

// A new note's text written aside (files::write_aside) at the note's turn,
// for its batch to put in place. Until then it is removed when dropped, so a
// stop or an error leaves no file that was never reported.
class Aside {
 public:
  Aside() = default;
  Aside(const VaultFs* files, std::string target, std::string temp, std::string typed)
      : files_(files), target_(std::move(target)), temp_(std::move(temp)), typed_(std::move(typed)) {}
  Aside(Aside&& other) noexcept
      : files_(std::exchange(other.files_, nullptr)),
        target_(std::move(other.target_)),
        temp_(std::move(other.temp_)),
        typed_(std::move(other.typed_)) {}
  Aside& operator=(Aside&& other) noexcept {
    if (this != &other) {
      drop();
      files_ = std::exchange(other.files_, nullptr);
      target_ = std::move(other.target_);
      temp_ = std::move(other.temp_);
      typed_ = std::move(other.typed_);
    }
    return *this;
  }
  ~Aside() { drop(); }

  explicit operator bool() const { return files_ != nullptr; }
  const std::string& target() const { return target_; }
  const std::string& temp() const { return temp_; }
  const std::string& typed() const { return typed_; }
  // The temporary name is gone (linked into place, or removed by the attempt).
  void placed() { files_ = nullptr; }

 private:
  void drop() {
    if (files_ != nullptr) (void)files_->remove(vault_path::join(vault_path::parent(target_), temp_), typed_);
    files_ = nullptr;
  }

  const VaultFs* files_ = nullptr;
  std::string target_, temp_, typed_;
};

// A Markdown file read, converted and, unless nothing is to be written,
// parsed back as the index will store it: the costly steps, done on a worker.
struct Prepared {
  tree_walk::File file;
  std::string text;
  bool had_embed = false;
  vault::ParsedNote note;
  vault::NoteCover cover;
  std::string body_text;
  // A source that cannot be a note as it stands: not imported, and said.
  std::optional<BrenikError> skipped;
};

Result<Prepared> prepare(tree_walk::File file, const LinkContext& links, const args::Import& a) {
  auto bytes = files::read_note_file(file.path);
  const auto left_out = [&](BrenikError why) {
    Prepared out{std::move(file), {}, false, {}, {}, {}, std::move(why)};
    return out;
  };
  if (!bytes) {
    auto why = fs::left_out(bytes.error(), file.path);
    if (!why) return fail(bytes.error());
    return left_out(std::move(*why));
  }
  if (!is_valid_utf8(*bytes)) return left_out(fs::about_file(fs::not_utf8(), file.path));
  const std::string_view stem = tree_walk::stem(file.name);
  Converted converted = convert(*bytes, is_valid_utf8(stem) ? stem : "Untitled", vault::now_rfc3339(), links);
  if (a.fail_on_unsupported && converted.had_embed) {
    return fail(BrenikError::parse("unsupported embed in " + utf8_lossy(file.path)));
  }
  Prepared out{std::move(file), std::move(converted.text), converted.had_embed, {}, {}, {}, std::nullopt};
  if (!a.dry_run) {
    auto parsed = vault::parse_note(out.text);
    if (!parsed) return fail(parsed.error());
    out.note = std::move(*parsed);
    out.cover = vault::cover::derive(out.note.meta, out.note.body);
    out.body_text = vault::searchable_text(out.note.body);
    // Not indexed: notes waiting for the writing thread hold only what it writes.
    std::string().swap(out.note.body);
  }
  return out;
}

// A note the writing thread has taken, kept until its batch is done: its
// line, its rows when the import writes it, and its file when that is still
// to be put in place.
struct Entry {
  struct Row {
    std::string path;
    vault::NoteMeta meta;
    std::string body_text;
    std::vector<std::string> links;
    vault::NoteCover cover;
  };
  ImportRow line;
  std::optional<Row> row;
  Aside aside;
  bool placed = false;  // its new file was put in place by the batch
};

// Notes are taken in batches: their files made durable together, their rows
// written together, their lines printed together. The writing thread writes
// new notes' texts aside as it takes them; at the batch's end it syncs them
// all, links each into place (a name taken by then means skipped) and syncs
// each folder once. Then the batch's rows are written a stage at a time
// (VaultDb::stage_note) and committed, and its lines printed, on a thread of
// their own while the writing thread takes the next batch. So a printed line
// means the note is on disk to stay and its row is committed, and a crash
// leaves each note whole or not there. What was taken is finished before any
// error is reported and when the import ends, so notes before a failure keep
// their files and rows; files put in place past a failure are taken back.
//
// With --force notes replace files in place at their turn and their rows are
// written at once, one note after another, so a batch never replaces a file
// it could not then report.
class Batch {
 public:
  Batch(vault::VaultDb* db, const Context& ctx, const VaultFs* files, bool at_once)
      : db_(db), ctx_(ctx), files_(files), at_once_(at_once) {}
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  ~Batch() {
    (void)wait();
    if (tx_) (void)tx_->commit();
  }

  // The note at its turn: its file written (aside, or replaced with --force)
  // or found in the way.
  Status take(Entry entry) {
    if (entries_.empty()) started_ = std::chrono::steady_clock::now();
    if (entry.row) bytes_ += entry.row->body_text.size();
    if (at_once_ && entry.row) {
      if (auto begun = begin(); !begun) return begun;
      const Entry::Row& r = *entry.row;
      if (auto indexed = db_->upsert_note_in_transaction(r.path, r.meta, r.body_text, r.links, r.cover); !indexed) {
        tx_.reset();
        bytes_ = 0;
        return print(entries_, rewrite(entries_, entries_.size()), indexed);
      }
    }
    entries_.push_back(std::move(entry));
    if (entries_.size() >= kNotes || bytes_ >= kBytes || std::chrono::steady_clock::now() - started_ >= kAge) {
      return hand_over();
    }
    return {};
  }

  // Everything taken so far put in place, indexed and printed.
  Status finish() {
    if (auto handed = hand_over(); !handed) return handed;
    return wait();
  }

 private:
  // The batch's files put in place, and its rows and lines handed to their
  // thread once the batch before is done. A failure of that one is reported
  // here, and this batch's files are taken back.
  Status hand_over() {
    Status failed;
    const std::size_t done = at_once_ ? entries_.size() : place(failed);
    std::vector<Entry> entries = std::exchange(entries_, {});
    bytes_ = 0;
    if (auto before = wait(); !before) {
      for (const Entry& e : entries) {
        if (e.placed) (void)files_->remove(e.aside.target(), e.aside.typed());
      }
      return before;
    }
    if (at_once_) return index(entries, done, std::move(failed));
    const bool go_on = failed.has_value();
    indexing_ = std::async(std::launch::async, [this, entries = std::move(entries), done,
                                                failed = std::move(failed)]() mutable {
      return index(entries, done, std::move(failed));
    });
    return go_on ? Status{} : wait();
  }

  Status wait() { return indexing_.valid() ? indexing_.get() : Status{}; }

  Status begin() {
    if (tx_) return {};
    auto begun = vault::sql::Transaction::begin_immediate(db_->conn());
    if (!begun) return fail(begun.error());
    tx_.emplace(std::move(*begun));
    return {};
  }

  // Puts the batch's new files in place in order, as far as that goes, and
  // returns how many notes are done; the failure that stopped the rest goes
  // to failed. Every text is synced before any is linked, so the links do
  // not make the folders change between the syncs.
  std::size_t place(Status& failed) {
    std::map<std::string, UniqueFd, std::less<>> folders;
    const auto folder_of = [&](const Aside& aside) -> Result<int> {
      const std::string rel = vault_path::parent(aside.target());
      auto at = folders.find(rel);
      if (at == folders.end()) {
        auto opened = files_->folder(rel, aside.typed());
        if (!opened) return fail(opened.error());
        at = folders.emplace(rel, std::move(*opened)).first;
      }
      return at->second.get();
    };
    std::size_t synced = entries_.size();
    for (std::size_t i = 0; i < synced; ++i) {
      const Aside& aside = entries_[i].aside;
      if (!aside) continue;
      auto dir = folder_of(aside);
      Status sync = dir ? files::sync_aside(*dir, aside.temp()) : Status(fail(dir.error()));
      if (!sync) {
        failed = std::move(sync);
        synced = i;
      }
    }
    std::set<int> changed;
    std::size_t done = 0;
    for (; done < synced; ++done) {
      Entry& e = entries_[done];
      if (!e.aside) continue;
      const int dir = *folder_of(e.aside);
      Status in_place = files::place_aside(dir, e.aside.temp(), vault_path::last(e.aside.target()));
      e.aside.placed();
      if (!in_place && in_place.error().os_error() == EEXIST) {
        e.row.reset();
        e.line.status = "skipped";
        e.line.warnings.emplace_back(kExistsWarning);
        continue;
      }
      if (!in_place) {
        failed = std::move(in_place);
        break;
      }
      e.placed = true;
      changed.insert(dir);
    }
    for (const int dir : changed) files::sync_folder(dir);
    return done;
  }

  // The rows of the first n entries written and committed, and their lines
  // printed; failed is what stopped the rest.
  Status index(std::vector<Entry>& entries, std::size_t n, Status failed) {
    Status written = write_rows(entries, n);
    if (written && tx_) written = tx_->commit();
    tx_.reset();
    if (!written) return print(entries, rewrite(entries, n), written);
    return print(entries, n, failed);
  }

  Status write_rows(const std::vector<Entry>& entries, std::size_t n) {
    if (at_once_) return {};
    for (std::size_t i = 0; i < n; ++i) {
      if (!entries[i].row) continue;
      if (auto begun = begin(); !begun) return begun;
      const Entry::Row& r = *entries[i].row;
      if (auto staged = db_->stage_note(r.path, r.meta, r.body_text, r.links, r.cover); !staged) return staged;
    }
    return db_->write_staged_notes();
  }

  // After a failure of the batch's transaction (rolled back): the rows of the
  // first n entries again, each in a transaction of its own, as far as that
  // goes. Returns how many notes keep their rows; the files this batch put
  // in place past the one that failed are removed again (made a moment ago
  // by an exclusive link, so nothing else is lost), and that one keeps its
  // file without a row.
  std::size_t rewrite(const std::vector<Entry>& entries, std::size_t n) {
    std::size_t kept = 0;
    for (; kept < n; ++kept) {
      if (!entries[kept].row) continue;
      const Entry::Row& r = *entries[kept].row;
      if (!db_->upsert_note(r.path, r.meta, r.body_text, r.links, r.cover)) break;
    }
    for (std::size_t i = kept + 1; i < entries.size(); ++i) {
      if (entries[i].placed) (void)files_->remove(entries[i].aside.target(), entries[i].aside.typed());
    }
    return kept;
  }

  // Prints the lines of the first n entries and forgets them all; failed is
  // what stopped the rest.
  Status print(std::vector<Entry>& entries, std::size_t n, Status failed) {
    Status printed;
    for (std::size_t i = 0; i < n && printed; ++i) printed = output::write_json(ctx_.out, to_json(entries[i].line));
    entries.clear();
    return failed ? printed : failed;
  }

  static constexpr std::size_t kNotes = 2000;
  static constexpr std::size_t kBytes = std::size_t{32} << 20;
  static constexpr auto kAge = std::chrono::milliseconds(250);
  vault::VaultDb* db_;
  const Context& ctx_;
  const VaultFs* files_;
  const bool at_once_;
  // Only ever used by one thread at a time: with --force this one, else the
  // indexing thread.
  std::optional<vault::sql::Transaction> tx_;
  std::future<Status> indexing_;
  std::vector<Entry> entries_;
  std::size_t bytes_ = 0;
  std::chrono::steady_clock::time_point started_;
};

// Ctrl-C, a hang-up or a plain kill stops the import after the note at hand,
// once the notes taken are in place, indexed and reported; then the signal
// ends the process as it would have.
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
  // files: where notes are written (null for a dry run); batch: where they
  // are taken (null for a dry run).
  Writer(const Context& ctx, const args::Import& a, const VaultFs* files, Batch* batch)
      : ctx_(ctx), a_(a), files_(files), batch_(batch) {}

  Status operator()(Result<Prepared>&& prepared) {
    Status done = stop_signal.load() != 0 ? fail(BrenikError::io_message("interrupted", EINTR))
                                          : take(std::move(prepared));
    if (!done && batch_ != nullptr) {
      // The notes before this one are done first, and a failure among them comes first.
      if (auto finished = batch_->finish(); !finished) done = std::move(finished);
    }
    return done;
  }

 private:
  Status take(Result<Prepared>&& prepared) {
    if (!prepared) return fail(prepared.error());
    if (prepared->skipped) {
      fs::warn_skipped(*prepared->skipped);
      return {};
    }
    const tree_walk::File& file = prepared->file;
    std::string target_bytes = target_of(file.rel, file.name);
    ImportRow line{utf8_lossy(file.path), utf8_lossy(target_bytes), "created", {}};
    if (prepared->had_embed) line.warnings.emplace_back(kEmbedWarning);
    if (in_index_folder(target_bytes)) return fail(notes::outside_vault(line.target));

    if (a_.dry_run) {
      if (!a_.force) {
        auto there = fs::exists(fs::join(ctx_.root(), target_bytes));
        if (!there) return fail(there.error());
        if (*there) skipped(line);
      }
      return output::write_json(ctx_.out, to_json(line));
    }
    Entry entry{std::move(line), std::nullopt, {}, false};
    auto written = write(target_bytes, entry.line.target, prepared->text);
    if (!written) return fail(written.error());
    if (*written) {
      entry.aside = std::move(**written);
      entry.row = Entry::Row{entry.line.target, std::move(prepared->note.meta), std::move(prepared->body_text),
                             std::move(prepared->note.links), std::move(prepared->cover)};
    } else {
      skipped(entry.line);
    }
    return batch_->take(std::move(entry));
  }

  static void skipped(ImportRow& line) {
    line.status = "skipped";
    line.warnings.emplace_back(kExistsWarning);
  }

  // The note at rel written at its turn: aside as a new note (nothing when,
  // without --force, something is at rel: no Aside), or replaced with --force
  // (an empty Aside: nothing left to put in place).
  Result<std::optional<Aside>> write(const std::string& rel, std::string_view target, std::string_view text) {
    const std::string absolute = fs::join(ctx_.root(), rel);
    const std::string_view folder = std::string_view(absolute).substr(0, absolute.rfind('/') + 1);
    // Most notes share their folder with the one before.
    const auto make_folder = [&]() -> Status {
      // Never through a link that leads out of the vault.
      if (auto inside = notes::refuse_outside(ctx_.root(), rel, target); !inside) return inside;
      auto made = files_->folder(vault_path::parent(rel), target, true);
      if (!made) return fail(made.error());
      folder_ = std::move(*made);
      return {};
    };
    if (folder != made_folder_) {
      if (auto made = make_folder(); !made) return fail(made.error());
      made_folder_ = folder;
    }
    const auto write_note = [&]() -> Result<std::optional<Aside>> {
      if (a_.force) {
        if (auto replaced = files_->replace(rel, text, target); !replaced) return fail(replaced.error());
        return std::optional<Aside>(Aside());
      }
      auto temp = files::write_aside(folder_.get(), vault_path::last(rel), text);
      if (!temp && temp.error().os_error() == EEXIST) return std::optional<Aside>();
      if (!temp) return fail(temp.error());
      return std::optional<Aside>(Aside(files_, rel, std::move(*temp), std::string(target)));
    };
    auto w = write_note();
    if (!w && w.error().os_error() == ENOENT) {
      // The folder went away meanwhile.
      if (auto made = make_folder(); !made) return fail(made.error());
      w = write_note();
    }
    return w;
  }

  std::string made_folder_;
  UniqueFd folder_;  // made_folder_, open

  const Context& ctx_;
  const args::Import& a_;
  const VaultFs* files_;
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
  compile_link_patterns();
  std::optional<vault::VaultDb> db;
  if (!a.dry_run) {
    auto opened = notes::open_index(ctx);
    if (!opened) return fail(opened.error());
    db.emplace(std::move(*opened));
  }
  // Links name notes anywhere in the tree, so the whole tree is known first.
  // What cannot become a note is said and left out: a name that is not UTF-8
  // would be written under one name and reported and indexed under another.
  std::vector<tree_walk::File> files;
  tree_walk::walk(
      a.src, [](std::string_view) { return false; },
      [&](tree_walk::File&& file) {
        if (!tree_walk::has_extension(file.name, "md")) return true;
        if (!is_valid_utf8(file.rel)) {
          fs::warn_skipped(fs::name_not_utf8(file.path));
        } else {
          files.push_back(std::move(file));
        }
        return true;
      },
      [](tree_walk::PassedOver&& what) {
        if (what.error != 0) {
          fs::warn_skipped(fs::about_file(BrenikError::io(what.error), what.path));
        } else if (tree_walk::has_extension(what.name, "md")) {
          fs::warn_skipped(files::not_regular(what.path));
        }
      });
  std::vector<std::string> notes;
  notes.reserve(files.size());
  for (const auto& file : files) notes.push_back(utf8_lossy(note_of(file.rel, file.name)));
  const LinkResolver resolver(notes);

  // Outlive the pipeline: notes written ahead and never reached are removed through vault_files.
  std::optional<VaultFs> vault_files;
  std::optional<Batch> batch;
  if (db) {
    auto opened = VaultFs::open(ctx.root());
    if (!opened) return fail(opened.error());
    vault_files.emplace(std::move(*opened));
    batch.emplace(&*db, ctx, &*vault_files, a.force);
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
        return prepare(files[i], LinkContext{&resolver, notes[i]}, a);
      },
      Writer(ctx, a, vault_files ? &*vault_files : nullptr, batch ? &*batch : nullptr),
      vault::PipelineOptions{.ordered = true});
    if (batch && done) done = batch->finish();
  }
  StopSignals::pass_on();
  return done;
}

}  // namespace brenik::cli::cmd::import
