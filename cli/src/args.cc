#include "args.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <deque>
#include <functional>
#include <limits>
#include <memory>

#include "brenik/json.h"
#include "brenik/search_query.h"

namespace brenik::cli::args {

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

namespace {

enum class Kind { Text, Path, Unsigned, Query };

const char* const kHelpAbout = "Print this message or the help of the given subcommand(s)";

std::string check_value(Kind kind, const std::string& value) {
  switch (kind) {
    case Kind::Text:
      return is_valid_utf8(value) ? "" : "invalid UTF-8 in value";
    case Kind::Path:
      return value.empty() ? "a path may not be empty" : "";
    case Kind::Unsigned:
      return parse_unsigned(value) ? ""
                                   : "'" + value + "' is not a decimal number from 0 to 18446744073709551615";
    case Kind::Query:
      // A query without a single letter or number can match nothing.
      if (!is_valid_utf8(value)) return "invalid UTF-8 in value";
      return forgiving_query(value).empty() ? "the query holds no word to search for" : "";
  }
  return "";
}

// "--body-file" -> "BODY_FILE".
std::string value_name(std::string_view long_name) {
  std::string out;
  for (char c : long_name.substr(2)) {
    out += c == '-' ? '_' : static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  return out;
}

std::string fmt_angle(std::string_view name) { return "<" + std::string(name) + ">"; }

// "-v, --verbose", "    --vault <VAULT>": long names line up whether or not a short one exists.
std::string fmt_option(std::string_view short_name, std::string_view long_name, std::string_view value) {
  std::string out = short_name.empty() ? "    " : std::string(short_name) + ", ";
  out += long_name;
  if (!value.empty()) out += " " + fmt_angle(value);
  return out;
}

std::string fmt_version() { return "brenik " + std::string(kVersion); }

// One line of a help listing: the left column and its description.
struct HelpRow {
  std::string left;
  std::string about;
};

// A value bound to an option or positional; `given` tells whether it was typed.
struct Value {
  CLI::Option* option = nullptr;
  const std::string* text = nullptr;
  bool given() const { return option->count() > 0; }
  std::optional<std::string> optional() const {
    return given() ? std::optional<std::string>(*text) : std::nullopt;
  }
  const std::string& get() const { return *text; }
};

// One level of the command tree: the root, a group or a leaf command.
struct Node {
  CLI::App* app = nullptr;
  Node* parent = nullptr;
  std::string about;
  std::vector<HelpRow> arguments;
  std::vector<HelpRow> options;
  std::string usage_extra;  // required options and positionals, as usage shows them
  std::vector<Node*> children;
  bool needs_subcommand = false;  // root and groups
  bool is_help = false;                               // the `help` subcommand of its parent
  const std::vector<std::string>* topics = nullptr;  // is_help: the names typed after `help`
  std::function<Command()> make;  // leaves
};

class Model {
 public:
  // With a path (names from the root down to one leaf), only that chain is
  // declared: what a run that names its command needs, at a fraction of the
  // cost of the whole model. Empty: the whole model.
  explicit Model(std::vector<std::string> path = {}) : path_(std::move(path)), full_(path_.empty()) {
    root_.app = &app_;
    root_.about = "Brenik vault CLI";
    root_.needs_subcommand = true;
    // Inherited by every subcommand created afterwards: global options are
    // accepted at any depth, and each level takes at most one subcommand.
    app_.set_help_flag("-h,--help", "Print help");
    app_.fallthrough();
    app_.require_subcommand(0, 1);
    build();
  }

  Parsed parse(const std::vector<std::string>& argv, const std::optional<std::string>& env_vault);

 private:
  void build();
  bool wanted(const Node* parent, std::string_view name) const;
  Node* command(Node* parent, const char* name, const char* about);
  template <class Declare>
  void leaf(Node* parent, const char* name, const char* about, Declare&& declare) {
    if (wanted(parent, name)) declare(command(parent, name, about));
  }
  template <class Declare>
  void group(Node* parent, const char* name, const char* about, Declare&& declare) {
    if (!wanted(parent, name)) return;
    Node* node = command(parent, name, about);
    node->needs_subcommand = true;
    node->app->require_subcommand(0, 1);
    declare(node);
    if (full_) add_help_command(node);
  }
  void add_help_command(Node* parent);
  Value positional(Node* node, const char* name, Kind kind, const char* help);
  Value option(Node* node, const char* long_name, Kind kind, const char* help = "");
  CLI::Option* flag(Node* node, const char* names, const char* help = "");

  std::string help_text(const Node* node) const;
  std::string usage(const Node* node) const;
  std::string path_of(const Node* node) const;
  std::string error_text(const Node* node, std::string_view message) const;
  const Node* deepest_parsed() const;
  const CLI::Option* find_option(const Node* node, const std::string& name) const;
  std::optional<EarlyExit> prepare(const std::vector<std::string>& argv, std::vector<std::string>& words) const;
  const Node* node_of(const CLI::App* app) const;

  const std::vector<std::string> path_;
  const bool full_;
  CLI::App app_{"Brenik vault CLI", "brenik"};
  Node root_;
  std::deque<Node> nodes_;
  std::deque<std::string> strings_;
  std::deque<std::vector<std::string>> lists_;
  std::vector<HelpRow> global_rows_;

  Value vault_, timeout_;
  CLI::Option *json_ = nullptr, *plain_ = nullptr, *verbose_ = nullptr, *quiet_ = nullptr;
};

Node* Model::command(Node* parent, const char* name, const char* about) {
  Node& node = nodes_.emplace_back();
  node.app = parent->app->add_subcommand(name, about);
  node.parent = parent;
  node.about = about;
  parent->children.push_back(&node);
  return &node;
}

bool Model::wanted(const Node* parent, std::string_view name) const {
  if (full_) return true;
  std::size_t depth = 0;
  for (const Node* n = parent; n != &root_; n = n->parent) ++depth;
  return depth < path_.size() && path_[depth] == name;
}

void Model::add_help_command(Node* parent) {
  Node* node = command(parent, "help", kHelpAbout);
  node->is_help = true;
  auto& topics = lists_.emplace_back();
  CLI::Option* opt = node->app->add_option("COMMAND", topics);
  opt->check(CLI::Validator([](std::string& v) { return check_value(Kind::Text, v); }, ""));
  node->topics = &topics;
  node->arguments.push_back({"[COMMAND]...", "Print help for the subcommand(s)"});
  node->usage_extra = " [COMMAND]...";
}

Value Model::positional(Node* node, const char* name, Kind kind, const char* help) {
  std::string& slot = strings_.emplace_back();
  CLI::Option* opt = node->app->add_option(name, slot)->required();
  opt->check(CLI::Validator([kind](std::string& v) { return check_value(kind, v); }, ""));
  node->arguments.push_back({fmt_angle(name), help});
  node->usage_extra += " " + fmt_angle(name);
  return Value{opt, &slot};
}

Value Model::option(Node* node, const char* long_name, Kind kind, const char* help) {
  std::string& slot = strings_.emplace_back();
  CLI::Option* opt = node->app->add_option(long_name, slot, help);
  opt->check(CLI::Validator([kind](std::string& v) { return check_value(kind, v); }, ""));
  const std::string value = value_name(long_name);
  opt->type_name(value);
  node->options.push_back({fmt_option("", long_name, value), help});
  return Value{opt, &slot};
}

CLI::Option* Model::flag(Node* node, const char* names, const char* help) {
  const std::string description = help;  // an lvalue: a plain pointer would be taken as the flag's variable
  CLI::Option* opt = node->app->add_flag(names, description);
  std::string_view names_text = names;
  std::string short_name, long_name;
  if (names_text.substr(0, 2) != "--") {
    short_name = std::string(names_text.substr(0, 2));
    names_text.remove_prefix(3);
  }
  long_name = std::string(names_text);
  node->options.push_back({fmt_option(short_name, long_name, ""), help});
  return opt;
}

void Model::build() {
  Node* root = &root_;

  vault_ = option(root, "--vault", Kind::Path, "Path to a Brenik vault (directory containing .brenik/index.db)");
  json_ = flag(root, "--json", "Output format (json is default)");
  plain_ = flag(root, "--plain", "Report errors as a plain line instead of JSON");
  verbose_ = flag(root, "-v,--verbose", "Enable debug logging to stderr");
  quiet_ = flag(root, "-q,--quiet", "Errors only on stderr");
  timeout_ = option(root, "--timeout", Kind::Unsigned, "Busy-timeout override in milliseconds (default 15000)");
  json_->excludes(plain_);
  plain_->excludes(json_);
  app_.set_version_flag("-V,--version", fmt_version(), "Print version");
  global_rows_ = root->options;
  root->options.clear();

  leaf(root, "open", "Set the default vault (writes to shared settings.json)", [&](Node* n) {
    Value path = positional(n, "PATH", Kind::Path, "An existing folder; its .brenik folder is created");
    n->make = [path] { return Command(Open{path.get()}); };
  });
  leaf(root, "status", "Show current vault, note count, and schema version", [&](Node* n) {
    n->make = [] { return Command(Status{}); };
  });
  leaf(root, "version", "Print binary and schema version", [&](Node* n) {
    n->make = [] { return Command(Version{}); };
  });
  leaf(root, "list", "List all notes in the vault", [&](Node* n) {
    Value dir = option(n, "--dir", Kind::Text, "Only list notes under this subdirectory");
    n->make = [dir] { return Command(List{dir.optional()}); };
  });
  leaf(root, "read", "Read a note by slug (bare name, path, or filename)", [&](Node* n) {
    Value slug = positional(n, "SLUG", Kind::Text, "The note: its path in the vault, with or without .html");
    n->make = [slug] { return Command(Read{slug.get()}); };
  });
  leaf(root, "create",
                      "Create a new note. Body comes from stdin if piped, else --body-file, else empty", [&](Node* n) {
    Value slug = positional(n, "SLUG", Kind::Text, "Path of the new note (ideas/plan); missing folders are made");
    Value title = option(n, "--title", Kind::Text, "The note's title [default: its path without .html]");
    Value body_file = option(n, "--body-file", Kind::Path, "Read the body HTML from this file (stdin wins when piped)");
    n->make = [=] { return Command(Create{slug.get(), title.optional(), body_file.optional()}); };
  });
  leaf(root, "save",
       "Save (overwrite) a note's body from stdin or --body-file. Preserves title, created, tags, and extra "
       "metadata; refreshes modified",
       [&](Node* n) {
         Value slug = positional(n, "SLUG", Kind::Text, "The note to overwrite");
         Value body_file = option(n, "--body-file", Kind::Path, "Read the new body HTML from this file (stdin wins when piped)");
         n->make = [=] { return Command(Save{slug.get(), body_file.optional()}); };
       });
  leaf(root, "delete", "Delete a note (file + index). Requires --yes for now", [&](Node* n) {
    Value slug = positional(n, "SLUG", Kind::Text, "The note to delete");
    CLI::Option* yes = flag(n, "--yes", "Confirm: delete the note's file and its index entry (links to it stay)");
    n->make = [=] { return Command(Delete{slug.get(), yes->count() > 0}); };
  });
  leaf(root, "search", "Full-text search via FTS5. Emits NDJSON with highlighted snippets", [&](Node* n) {
    Value query = positional(n, "QUERY", Kind::Query,
                             "FTS5 syntax (words, \"a phrase\", pre*, AND, OR, NOT); other text is searched as "
                             "plain words");
    Value limit = option(n, "--limit", Kind::Unsigned, "Print at most this many hits [at most 50 in any case]");
    n->make = [=] {
      std::optional<std::uint64_t> l;
      if (limit.given()) l = parse_unsigned(limit.get());
      return Command(Search{query.get(), l});
    };
  });
  group(root, "notes", "Rarely-used note ops grouped for discoverability", [&](Node* g) {
    leaf(g, "rename", "Change a note's title; its file keeps its name", [&](Node* n) {
      Value slug = positional(n, "SLUG", Kind::Text, "The note to retitle");
      Value title = option(n, "--title", Kind::Text, "The new title");
      title.option->required();
      n->usage_extra = " --title <TITLE>" + n->usage_extra;
      n->make = [=] { return Command(NotesRename{slug.get(), title.get()}); };
    });
    leaf(g, "duplicate", "Copy a note to <SLUG>-copy beside it", [&](Node* n) {
      Value slug = positional(n, "SLUG", Kind::Text, "The note to copy");
      n->make = [=] { return Command(NotesDuplicate{slug.get()}); };
    });
    leaf(g, "move", "Move or rename a note's file; links to it keep naming the old path", [&](Node* n) {
      Value slug = positional(n, "SLUG", Kind::Text, "The note to move");
      Value dest = positional(n, "DEST", Kind::Text, "Its new path in the vault; missing folders are made");
      n->make = [=] { return Command(NotesMove{slug.get(), dest.get()}); };
    });
  });
  group(root, "links", "Link queries", [&](Node* g) {
    leaf(g, "backlinks", "List the notes that link to a note", [&](Node* n) {
      Value slug = positional(n, "SLUG", Kind::Text, "The note linked to");
      n->make = [=] { return Command(LinksBacklinks{slug.get()}); };
    });
    leaf(g, "broken", "List links whose target is no note of the vault", [&](Node* n) {
      n->make = [] { return Command(LinksBroken{}); };
    });
    leaf(g, "outgoing", "List the links a note holds", [&](Node* n) {
      Value slug = positional(n, "SLUG", Kind::Text, "The note whose links to list");
      n->make = [=] { return Command(LinksOutgoing{slug.get()}); };
    });
  });
  group(root, "folders", "Folder operations", [&](Node* g) {
    leaf(g, "list", "List the folders and notes directly in the vault or in one folder", [&](Node* n) {
      Value dir = option(n, "--dir", Kind::Text, "The folder to list [default: the vault itself]");
      n->make = [=] { return Command(FoldersList{dir.optional()}); };
    });
    leaf(g, "create", "Create a folder and any missing parents", [&](Node* n) {
      Value path = positional(n, "PATH", Kind::Text, "The folder's path in the vault");
      n->make = [=] { return Command(FoldersCreate{path.get()}); };
    });
    leaf(g, "rename", "Rename or move a folder with its notes; links to them keep naming the old paths",
         [&](Node* n) {
      Value old_path = positional(n, "OLD", Kind::Text, "The folder's path now");
      Value new_path = positional(n, "NEW", Kind::Text, "Its new path in the vault");
      n->make = [=] { return Command(FoldersRename{old_path.get(), new_path.get()}); };
    });
    leaf(g, "delete", "Delete a folder with everything in it: its notes, other files and folders", [&](Node* n) {
      Value path = positional(n, "PATH", Kind::Text, "The folder to delete");
      CLI::Option* yes = flag(n, "--yes", "Confirm: delete the folder and every note and file inside it");
      n->make = [=] { return Command(FoldersDelete{path.get(), yes->count() > 0}); };
    });
  });
  group(root, "favorites", "Favorites (per-vault, stored in shared settings.json)", [&](Node* g) {
    leaf(g, "list", "List this vault's favourite notes", [&](Node* n) {
      n->make = [] { return Command(FavoritesList{}); };
    });
    leaf(g, "add", "Star a note (once, however it is spelled)", [&](Node* n) {
      Value slug = positional(n, "SLUG", Kind::Text, "The note to star");
      n->make = [=] { return Command(FavoritesAdd{slug.get()}); };
    });
    leaf(g, "remove", "Unstar a note", [&](Node* n) {
      Value slug = positional(n, "SLUG", Kind::Text, "The note to unstar");
      n->make = [=] { return Command(FavoritesRemove{slug.get()}); };
    });
  });
  leaf(root, "render", "Render a note as plain text for LLM context windows", [&](Node* n) {
    Value slug = positional(n, "SLUG", Kind::Text, "The note to render");
    n->make = [=] { return Command(Render{slug.get()}); };
  });
  leaf(root, "import", "Import a directory of markdown files into this vault", [&](Node* n) {
    Value src = positional(n, "SRC", Kind::Path, "Folder of .md files, read with its subfolders");
    CLI::Option* dry_run = flag(n, "--dry-run", "Print what would be written; write nothing");
    CLI::Option* force = flag(n, "--force", "Overwrite notes that already exist (else they are skipped)");
    CLI::Option* fail_on_unsupported =
        flag(n, "--fail-on-unsupported", "Stop with an error at the first embed (![[...]]) instead of a warning");
    n->make = [=] {
      return Command(Import{src.get(), dry_run->count() > 0, force->count() > 0, fail_on_unsupported->count() > 0});
    };
  });
  leaf(root, "stats", "Vault statistics", [&](Node* n) {
    CLI::Option* tags = flag(n, "--tags", "Count the notes of each tag instead");
    CLI::Option* orphans = flag(n, "--orphans", "List the notes with no links in or out instead");
    n->make = [=] { return Command(Stats{tags->count() > 0, orphans->count() > 0}); };
  });
  leaf(root, "watch", "Emit NDJSON file events as they happen", [&](Node* n) {
    Value filter = option(n, "--filter", Kind::Text, "Optional substring/prefix filter on relative path (MVP glob)");
    CLI::Option* initial =
        flag(n, "--initial", "Emit a \"created\" event for every existing note before live watch starts");
    Value limit = option(n, "--initial-limit", Kind::Unsigned, "Cap on the initial snapshot size. 0 disables the cap");
    static const std::string kDefaultLimit = std::to_string(Watch{}.initial_limit);
    limit.option->default_str(kDefaultLimit);
    n->options.back().about += " [default: " + kDefaultLimit + "]";
    n->make = [=] {
      Watch w{filter.optional(), initial->count() > 0, Watch{}.initial_limit};
      if (limit.given()) w.initial_limit = *parse_unsigned(limit.get());
      return Command(w);
    };
  });
  leaf(root, "reindex", "Rebuild the FTS5 index from HTML files on disk", [&](Node* n) {
    n->make = [] { return Command(Reindex{}); };
  });
  leaf(root, "cover", "Print the derived cover (accent, cover_image, subtitle) for a slug", [&](Node* n) {
    Value slug = positional(n, "SLUG", Kind::Text, "The note");
    n->make = [=] { return Command(Cover{slug.get()}); };
  });
  if (full_) add_help_command(root);
}

std::string Model::path_of(const Node* node) const {
  std::string path;
  for (const Node* n = node; n != &root_; n = n->parent) path = " " + n->app->get_name() + path;
  return "brenik" + path;
}

std::string Model::usage(const Node* node) const {
  std::string out = "Usage: " + path_of(node) + " [OPTIONS]" + node->usage_extra;
  if (!node->children.empty()) out += " <COMMAND>";
  return out;
}

std::string rows_text(const std::vector<HelpRow>& rows) {
  std::size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.left.size());
  std::string out;
  for (const auto& r : rows) {
    out += "  " + r.left;
    if (!r.about.empty()) out += std::string(width - r.left.size() + 2, ' ') + r.about;
    out += "\n";
  }
  return out;
}

std::string Model::help_text(const Node* node) const {
  std::string out;
  if (!node->about.empty()) out += node->about + "\n\n";
  out += usage(node) + "\n";
  if (!node->children.empty()) {
    std::vector<HelpRow> commands;
    for (const Node* c : node->children) commands.push_back({c->app->get_name(), c->about});
    out += "\nCommands:\n" + rows_text(commands);
  }
  if (!node->arguments.empty()) out += "\nArguments:\n" + rows_text(node->arguments);
  std::vector<HelpRow> options = node->options;
  options.insert(options.end(), global_rows_.begin(), global_rows_.end());
  options.push_back({"-h, --help", "Print help"});
  if (node == &root_) options.push_back({"-V, --version", "Print version"});
  out += "\nOptions:\n" + rows_text(options);
  return out;
}

std::string Model::error_text(const Node* node, std::string_view message) const {
  return "error: " + std::string(message) + "\n\n" + usage(node) + "\n\nFor more information, try '--help'.\n";
}

const Node* Model::node_of(const CLI::App* app) const {
  for (const Node& n : nodes_) {
    if (n.app == app) return &n;
  }
  return &root_;
}

const Node* Model::deepest_parsed() const {
  const CLI::App* at = &app_;
  for (auto subs = at->get_subcommands(); !subs.empty(); subs = at->get_subcommands()) at = subs.front();
  return node_of(at);
}

// An option of this level or of one above it (global options live on the root).
const CLI::Option* Model::find_option(const Node* node, const std::string& name) const {
  for (const Node* n = node; n != nullptr; n = n->parent) {
    if (const CLI::Option* opt = n->app->get_option_no_throw(name)) return opt;
  }
  return nullptr;
}

// CLI11 lets a flag take a value ("--yes=false" counts as given), reads
// "--opt=" as "--opt" followed by the next word, and finds a missing
// positional before an unknown option. This pass, over the same levels the
// parser walks, settles those before it runs: a flag given a value and an
// unknown option are argument errors, "--opt=" becomes "--opt" and an empty
// word, and the version flag counts only before the subcommand.
std::optional<EarlyExit> Model::prepare(const std::vector<std::string>& argv, std::vector<std::string>& words) const {
  const Node* node = &root_;
  auto fail = [&](const std::string& message) { return EarlyExit{2, "", error_text(node, message)}; };
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& word = argv[i];
    if (word == "--") {
      words.insert(words.end(), argv.begin() + static_cast<std::ptrdiff_t>(i), argv.end());
      break;
    }
    if (word.starts_with("--")) {
      const std::size_t eq = word.find('=');
      const std::string name = word.substr(0, eq);
      const CLI::Option* opt = find_option(node, name);
      if (opt == nullptr || (name == "--version" && node != &root_)) {
        return fail("unexpected argument '" + name + "' found");
      }
      if (opt->get_items_expected_max() == 0) {
        if (eq != std::string::npos) {
          return fail("unexpected value '" + word.substr(eq + 1) + "' for '" + name + "' found; no more were expected");
        }
        words.push_back(word);
      } else if (eq == std::string::npos) {
        words.push_back(word);
        if (i + 1 < argv.size()) words.push_back(argv[++i]);  // its value, whatever it looks like
      } else if (eq + 1 == word.size()) {
        words.push_back(name);
        words.emplace_back();
      } else {
        words.push_back(word);
      }
      continue;
    }
    if (word.size() > 1 && word.front() == '-') {
      // A cluster of short flags ("-vq"); the only short options are flags.
      for (std::size_t k = 1; k < word.size(); ++k) {
        const std::string name = std::string("-") + word[k];
        if (word[k] == '=' && k > 1) return fail("unexpected value '" + word.substr(k + 1) + "' for '" +
                                                 std::string("-") + word[k - 1] + "' found; no more were expected");
        const CLI::Option* opt = find_option(node, name);
        if (opt == nullptr || (word[k] == 'V' && node != &root_)) {
          return fail("unexpected argument '" + name + "' found");
        }
      }
      words.push_back(word);
      continue;
    }
    auto child = std::find_if(node->children.begin(), node->children.end(),
                              [&](const Node* c) { return c->app->get_name() == word; });
    if (child != node->children.end()) node = *child;
    words.push_back(word);
  }
  return std::nullopt;
}

Parsed Model::parse(const std::vector<std::string>& argv, const std::optional<std::string>& env_vault) {
  std::vector<std::string> words;
  if (auto early = prepare(argv, words)) return *early;
  // CLI11 takes the arguments in reverse order, without the program name.
  std::vector<std::string> rest(words.rbegin(), words.rend());
  try {
    app_.parse(rest);
  } catch (const CLI::CallForHelp&) {
    return EarlyExit{0, help_text(deepest_parsed()), ""};
  } catch (const CLI::CallForAllHelp&) {
    return EarlyExit{0, help_text(deepest_parsed()), ""};
  } catch (const CLI::CallForVersion& e) {
    return EarlyExit{0, std::string(e.what()) + "\n", ""};
  } catch (const std::exception& e) {
    return EarlyExit{2, "", error_text(deepest_parsed(), e.what())};
  }

  const Node* at = deepest_parsed();
  if (at->is_help) {
    const Node* target = at->parent;
    for (const std::string& name : *at->topics) {
      const auto& children = target->children;
      auto it = std::find_if(children.begin(), children.end(),
                             [&](const Node* c) { return c->app->get_name() == name; });
      if (it == children.end()) {
        return EarlyExit{2, "", error_text(at, "unrecognized subcommand '" + name + "'")};
      }
      target = *it;
    }
    return EarlyExit{0, help_text(target), ""};
  }
  if (at->needs_subcommand) return EarlyExit{2, "", help_text(at)};

  Cli cli;
  cli.command = at->make();
  if (vault_.given()) {
    cli.vault = vault_.get();
  } else if (env_vault && !env_vault->empty()) {
    cli.vault = *env_vault;
  }
  cli.json = json_->count() > 0;
  cli.plain = plain_->count() > 0;
  cli.verbose = verbose_->count() > 0;
  cli.quiet = quiet_->count() > 0;
  if (timeout_.given()) cli.timeout = parse_unsigned(timeout_.get());
  return cli;
}

// The names of the command tree, to find the chain a command line names
// before declaring it. `help` is left out on purpose: it needs the whole
// model. Held equal to the model by a test.
struct TreeEntry {
  std::string_view name;
  std::vector<std::string_view> children;  // groups only
};
const std::vector<TreeEntry>& command_tree() {
  static const std::vector<TreeEntry> tree = {
      {"open", {}},    {"status", {}},  {"version", {}}, {"list", {}},    {"read", {}},
      {"create", {}},  {"save", {}},    {"delete", {}},  {"search", {}},
      {"notes", {"rename", "duplicate", "move"}},
      {"links", {"backlinks", "broken", "outgoing"}},
      {"folders", {"list", "create", "rename", "delete"}},
      {"favorites", {"list", "add", "remove"}},
      {"render", {}},  {"import", {}},  {"stats", {}},   {"watch", {}},   {"reindex", {}},
      {"cover", {}},
  };
  return tree;
}

// The chain of command names argv selects, when that is plain from the
// words alone: a known leaf, reached through global options only, with no
// value-taking option whose next word the parser could read otherwise.
std::optional<std::vector<std::string>> named_chain(const std::vector<std::string>& argv) {
  std::vector<std::string> chain;
  const TreeEntry* group = nullptr;
  auto is_name_here = [&](std::string_view word) {
    if (group != nullptr) {
      return std::find(group->children.begin(), group->children.end(), word) != group->children.end();
    }
    const auto& tree = command_tree();
    return word == "help" || std::any_of(tree.begin(), tree.end(), [&](const TreeEntry& e) { return e.name == word; });
  };
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& word = argv[i];
    if (word == "--") return std::nullopt;
    if (word == "--vault" || word == "--timeout") {
      if (i + 1 == argv.size()) return std::nullopt;
      const std::string& value = argv[++i];
      if (value.starts_with('-') || is_name_here(value)) return std::nullopt;
      continue;
    }
    if (word.size() > 1 && word.front() == '-') continue;
    if (group == nullptr) {
      const auto& tree = command_tree();
      auto it = std::find_if(tree.begin(), tree.end(), [&](const TreeEntry& e) { return e.name == word; });
      if (it == tree.end()) return std::nullopt;
      chain.push_back(word);
      if (it->children.empty()) return chain;
      group = &*it;
    } else {
      if (!is_name_here(word)) return std::nullopt;
      chain.push_back(word);
      return chain;
    }
  }
  return std::nullopt;
}

}  // namespace

Parsed parse_whole(const std::vector<std::string>& argv, const std::optional<std::string>& env_vault) {
  Model model;
  return model.parse(argv, env_vault);
}

Parsed parse(const std::vector<std::string>& argv, const std::optional<std::string>& env_vault) {
  // Most runs name their command: declaring only that chain keeps start-up
  // cheap. Help, version and errors come from the whole model.
  if (auto chain = named_chain(argv)) {
    Model narrow(std::move(*chain));
    Parsed parsed = narrow.parse(argv, env_vault);
    if (std::holds_alternative<Cli>(parsed)) return parsed;
  }
  return parse_whole(argv, env_vault);
}

std::string_view command_name(const Command& command) {
  static constexpr std::string_view kNames[] = {
      "open",  "status", "version", "list", "read", "create", "save", "delete", "search", "notes rename",
      "notes duplicate", "notes move", "links backlinks", "links broken", "links outgoing", "folders list",
      "folders create", "folders rename", "folders delete", "favorites list", "favorites add",
      "favorites remove", "render", "import", "stats", "watch", "reindex", "cover"};
  static_assert(std::size(kNames) == std::variant_size_v<Command>);
  return kNames[command.index()];
}

}  // namespace brenik::cli::args
