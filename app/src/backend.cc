// The command table: each entry decodes its arguments in the table's order,
// runs the command body and turns its result into the JSON reply.
#include "brenik/app/backend.h"

#include <map>

#include "brenik/app/args.h"
#include "brenik/app/reply_json.h"
#include "brenik/json.h"

namespace brenik::app {
namespace {

using ojson = nlohmann::ordered_json;
using brenik::to_json;
using app::to_json;
using Handler = IpcReply (*)(CommandEnv&, const Args&);

IpcReply reply(const ojson& value) {
  // Texts from the file system are made valid before they get here; replace
  // rather than throw should one slip through.
  return IpcReply{true, value.dump(-1, ' ', false, ojson::error_handler_t::replace), {}, {}};
}

// An argument that could not be decoded: text only, no kind.
IpcReply rejected(std::string text) { return IpcReply{false, std::move(text), {}, {}}; }

// The reply carries the kind name beside the display text; a reply with an empty kind is the
// argument rejection above.
IpcReply rejected(const BrenikError& error) {
  return IpcReply{false, error.display(), std::string(kind_name(error.kind())), {}};
}

// A failed result becomes the error reply; otherwise the value goes through the converter passed
// in (one_json, text_json, texts_json, list_json and so on) and is then dumped.
template <class T, class ToJson>
IpcReply reply(const Result<T>& result, ToJson to) {
  if (!result) return rejected(result.error());
  return reply(to(*result));
}

// The summaries are moved into a shared const vector that the reply carries in its fourth member,
// beside the JSON text built from that same vector.
IpcReply reply(Result<std::vector<vault::NoteSummary>>&& notes) {
  if (!notes) return rejected(notes.error());
  auto held = std::make_shared<const std::vector<vault::NoteSummary>>(std::move(*notes));
  return IpcReply{true, notes_list_json(*held), {}, std::move(held)};
}

IpcReply reply(const Result<vault::NoteRecord>& note) {
  if (!note) return rejected(note.error());
  return IpcReply{true, note_record_json(*note), {}, {}};
}

// Splices text rather than rebuilding: with the record's last character '}' removed,
// {"path":"a.html",...} becomes {"path":"a.html",...,"file_state":"..."} and gains a warning
// member only when there is one. This relies on note_record_json ending in '}' with nothing after
// it.
IpcReply reply(const Result<SavedNote>& saved) {
  if (!saved) return rejected(saved.error());
  std::string json = note_record_json(saved->record);
  json.pop_back();  // the record's closing brace: the file's state joins it
  json += ",\"file_state\":";
  append_json_string(json, saved->file_state);
  if (saved->warning) {
    json += ",\"warning\":";
    append_json_string(json, *saved->warning);
  }
  json += '}';
  return IpcReply{true, std::move(json), {}, {}};
}

IpcReply reply(const Result<std::vector<FileEntry>>& entries) {
  if (!entries) return rejected(entries.error());
  return IpcReply{true, file_entries_json(*entries), {}, {}};
}

// A command that succeeds with nothing to answer replies with JSON null.
IpcReply reply(const Status& status) {
  if (!status) return rejected(status.error());
  return reply(ojson(nullptr));
}

// An absent path or file state is written as null rather than left out, so every draft has the
// same four members in this order, which ordered_json keeps.
ojson to_json(const Draft& d) {
  ojson j;
  j["path"] = d.path ? ojson(*d.path) : ojson(nullptr);
  j["title"] = d.title;
  j["html"] = d.html;
  j["file_state"] = d.file_state ? ojson(*d.file_state) : ojson(nullptr);
  return j;
}

// A draft as the page sends it; members of another type read as absent.
Draft draft_from_json(const nlohmann::json& e) {
  // A missing member, or one that is not a string, reads as nullopt; title and html then fall back
  // to empty text, while path and file_state stay absent. So {"title":5} gives a draft with an
  // empty title and no path.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = e.find(key);
    if (it == e.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  return Draft{text("path"), text("title").value_or(""), text("html").value_or(""), text("file_state")};
}

// Each element goes through whichever to_json overload matches its type among those brought in
// from brenik and app.
template <class T>
ojson list_json(const std::vector<T>& items) {
  ojson out = ojson::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

// Builds the JSON array of texts directly, with no per-element to_json.
ojson texts_json(const std::vector<std::string>& items) {
  ojson out = ojson::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

// text_json and optional_text_json are converters for reply; an absent optional text becomes null.
ojson text_json(const std::string& text) { return ojson(text); }

ojson optional_text_json(const std::optional<std::string>& text) { return text ? ojson(*text) : ojson(nullptr); }

// A function template can be named with its type (one_json<NoteContent>) and passed as a
// converter, which the overload set of to_json cannot.
template <class T>
ojson one_json(const T& item) {
  return to_json(item);
}

// The first argument that cannot be decoded ends the call.
#define BRENIK_ARG(var, expr)                            \
  auto var = (expr);                                     \
  if (!var) return rejected(std::move(var).error())

// Built on the first call and only read afterwards; none of the lambdas captures anything, so each
// one converts to a Handler pointer. Arguments are decoded in the order they are written, so when
// several are wrong the first in that order is the one reported.
const std::map<std::string_view, Handler>& table() {
  static const std::map<std::string_view, Handler> commands = {
      {"open_vault",
       [](CommandEnv& env, const Args& a) {
         BRENIK_ARG(path, a.text("path"));
         return reply(open_vault(env, *path));
       }},
      {"get_last_vault",
       [](CommandEnv& env, const Args&) {
         // No remembered vault is answered as null rather than as an error.
         auto last = get_last_vault(env);
         return reply(last ? ojson(*last) : ojson(nullptr));
       }},
      {"list_notes",
       [](CommandEnv& env, const Args&) { return reply(list_notes(env)); }},
      {"create_note",
       [](CommandEnv& env, const Args& a) {
         BRENIK_ARG(title, a.text("title"));
         // parentDir may be left out or null; both reach create_note as an empty optional.
         BRENIK_ARG(parent, a.optional_text("parentDir"));
         return reply(create_note(env, *title, *parent), one_json<NoteContent>);
       }},
      {"open_note",
       [](CommandEnv& env, const Args& a) {
         BRENIK_ARG(path, a.text("path"));
         return reply(open_note(env, *path), one_json<NoteContent>);
       }},
      {"save_note",
       [](CommandEnv& env, const Args& a) {
         BRENIK_ARG(path, a.text("path"));
         BRENIK_ARG(title, a.text("title"));
         BRENIK_ARG(body, a.text("bodyHtml"));
         BRENIK_ARG(tags, a.text_list("tags"));
         // expectedState is optional in the same way, so a save may be sent without it.
         BRENIK_ARG(expected, a.optional_text("expectedState"));
         return reply(save_note(env, *path, *title, *body, *tags, *expected));
       }},
      {"delete_note",
       [](CommandEnv& env, const Args& a) {
         BRENIK_ARG(path, a.text("path"));
         return reply(delete_note(env, *path));
       }},
      {"duplicate_note",
       [](CommandEnv& env, const Args& a) {
         BRENIK_ARG(path, a.text("path"));
         return reply(duplicate_note(env, *path));
       }},
      {"rename_note",
       [](CommandEnv& env, const Args& a) {
         BRENIK_ARG(path, a.text("path"));
         BRENIK_ARG(title, a.text("newTitle"));
         // The new title's text result is answered as a JSON string through text_json.
         return reply(rename_note(env, *path, *title), text_json);
       }},
      {"move_note",
       [](CommandEnv& env, const Args& a) {
         BRENIK_ARG(path, a.text("path"));
         BRENIK_ARG(target, a.text("targetDir"));
         return reply(move_note(env, *path, *target), text_json);
       }},
      {"list_directory",
       [](CommandEnv& env, const Args& a) {
         BRENIK_ARG(rel, a.optional_text("relPath"));
         return reply(list_directory(env, *rel));
       }},
      {"create_directory",
       [](CommandEnv& env, const Args& a) {
         BRENIK_ARG(name, a.text("name"));
         BRENIK_ARG(parent, a.optional_text("parentDir"));
         return reply(create_directory(env, *name, *parent));
       }},
      {"rename_directory",
       [](CommandEnv& env, const Args& a) {
         BRENIK_ARG(path, a.text("path"));
         BRENIK_ARG(name, a.text("newName"));
         return reply(rename_directory(env, *path, *name), text_json);
       }},
      {"delete_directory",
       [](CommandEnv& env, const Args& a) {
         BRENIK_ARG(path, a.text("path"));
         return reply(delete_directory(env, *path));
       }},
      {"toggle_favorite",
       [](CommandEnv& env, const Args& a) {
         BRENIK_ARG(path, a.text("path"));
         return reply(toggle_favorite(env, *path), texts_json);
       }},
      {"list_favorites", [](CommandEnv& env, const Args&) { return reply(texts_json(list_favorites(env))); }},
      {"get_notices",
       [](CommandEnv& env, const Args&) {
         // Each notice becomes an object whose members are id, then text.
         ojson out = ojson::array();
         for (const Notice& n : get_notices(env)) out.push_back(ojson{{"id", n.id}, {"text", n.text}});
         return reply(out);
       }},
      {"rescan_vault", [](CommandEnv& env, const Args&) { return reply(rescan_vault(env)); }},
      {"search_notes",
       [](CommandEnv& env, const Args& a) {
         BRENIK_ARG(query, a.text("query"));
         // Each search result is converted by its own to_json inside a JSON array.
         return reply(search_notes(env, *query), list_json<vault::SearchResult>);
       }},
      {"get_backlinks",
       [](CommandEnv& env, const Args& a) {
         BRENIK_ARG(target, a.text("target"));
         return reply(get_backlinks(env, *target), texts_json);
       }},
      {"get_broken_links",
       [](CommandEnv& env, const Args&) {
         return reply(get_broken_links(env), list_json<vault::BrokenLink>);
       }},
      {"resolve_link",
       [](CommandEnv& env, const Args& a) {
         BRENIK_ARG(target, a.text("target"));
         BRENIK_ARG(from, a.optional_text("fromPath"));
         // A link that does not resolve comes back as an empty optional and is answered as null.
         return reply(resolve_link(env, *target, *from), optional_text_json);
       }},
      {"reveal_in_finder",
       [](CommandEnv& env, const Args& a) {
         BRENIK_ARG(path, a.text("path"));
         return reply(reveal_in_finder(env, *path));
       }},
      {"open_in_new_window",
       [](CommandEnv& env, const Args& a) {
         BRENIK_ARG(path, a.text("path"));
         return reply(open_in_new_window(env, *path));
       }},
      {"keep_drafts",
       [](CommandEnv& env, const Args& a) {
         BRENIK_ARG(vault, a.text("vault"));
         // Every element of drafts must be an object or the whole call is refused; the members
         // inside are then read leniently by draft_from_json.
         BRENIK_ARG(entries, a.object_list("drafts"));
         std::vector<Draft> drafts;
         for (const auto& e : *entries) drafts.push_back(draft_from_json(e));
         return reply(keep_drafts(env, *vault, drafts));
       }},
      {"take_drafts",
       [](CommandEnv& env, const Args& a) {
         BRENIK_ARG(vault, a.text("vault"));
         // The drafts answered are converted one by one with the draft to_json above.
         return reply(take_drafts(env, *vault), list_json<Draft>);
       }},
      {"install_cli", [](CommandEnv& env, const Args&) { return reply(install_cli(env), text_json); }},
      {"uninstall_cli", [](CommandEnv& env, const Args&) { return reply(uninstall_cli(env)); }},
  };
  // The reference stays valid for the rest of the program, since the map is a function-local
  // static.
  return commands;
}

#undef BRENIK_ARG

}  // namespace

// ordered_json keeps this member order in the reply, and links and tags become arrays of strings.
nlohmann::ordered_json to_json(const NoteContent& c) {
  ojson j;
  j["path"] = c.path;
  j["title"] = c.title;
  j["body_html"] = c.body_html;
  j["raw_html"] = c.raw_html;
  j["links"] = texts_json(c.links);
  j["tags"] = texts_json(c.tags);
  j["file_state"] = c.file_state;
  return j;
}

// Members follow this order in the reply; is_dir and is_brenik_note are JSON booleans.
nlohmann::ordered_json to_json(const FileEntry& e) {
  ojson j;
  j["name"] = e.name;
  j["path"] = e.path;
  j["is_dir"] = e.is_dir;
  j["is_brenik_note"] = e.is_brenik_note;
  return j;
}

// indexers_ reads options_, not the parameter options that was moved from; this relies on options_
// being declared before indexers_, since members are initialised in declaration order.
Backend::Backend(std::shared_ptr<ShellPort> shell, BackendOptions options)
    : shell_(std::move(shell)), options_(std::move(options)), indexers_(options_.watch_limit) {}

// The open vault and its watch are dropped first, and only then are the indexers joined.
Backend::~Backend() {
  state_.clear();
  indexers_.join_all();
}

// Looks the name up in the table without running anything.
bool Backend::has_command(std::string_view name) { return table().contains(name); }

// An unknown command answers nullopt rather than a rejection, leaving the caller to decide. A
// known one gets a fresh CommandEnv that carries the sending window's label, and its arguments are
// parsed before the handler runs, so malformed JSON surfaces as the rejection of the first
// argument read.
std::optional<IpcReply> Backend::run(const IpcCall& call) {
  auto it = table().find(call.command);
  if (it == table().end()) return std::nullopt;
  const Args args = Args::parse(call.command, call.args_json);
  CommandEnv env{state_, *shell_, options_.settings_path, indexers_, call.window_label, options_.drafts_path};
  return it->second(env, args);
}

}  // namespace brenik::app
