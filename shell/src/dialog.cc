/*
 * Answers the page's open-file dialog command. parse_options reads the JSON arguments into
 * PickerOptions, tolerating missing or mistyped fields. open_picker then either answers at once
 * from an answer file's first line or opens a native GTK chooser. In the chooser case a
 * PendingPicker carries the chooser reference and the reply until on_response, which resolves the
 * reply with paths_reply's JSON and frees both. The reply is a JSON null when nothing was chosen,
 * one path string, or an array of paths when multiple was asked.
 */
#include "dialog.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace brenik::shell {
namespace {

struct PickerOptions {
  bool directory = false;
  bool multiple = false;
  std::string title;
  std::string default_path;
  struct Filter {
    std::string name;
    std::vector<std::string> extensions;
  };
  std::vector<Filter> filters;
};

std::string optional_string(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool optional_bool(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

Expected<PickerOptions> parse_options(std::string_view args_json) {
  // Parsing with exceptions off yields a discarded value on bad JSON, which is turned into a
  // rejection instead of a throw.
  nlohmann::json args = nlohmann::json::parse(args_json, nullptr, false);
  if (args.is_discarded() || !args.is_object()) return std::unexpected("invalid dialog arguments");
  PickerOptions out;
  auto it = args.find("options");
  // A missing or null "options" gives the defaults: one file, no title, no filters.
  if (it == args.end() || it->is_null()) return out;
  if (!it->is_object()) return std::unexpected("invalid dialog options");
  const nlohmann::json& o = *it;
  out.directory = optional_bool(o, "directory");
  out.multiple = optional_bool(o, "multiple");
  out.title = optional_string(o, "title");
  out.default_path = optional_string(o, "defaultPath");
  // Non-object filter entries and non-string extensions are skipped silently; a filter with no
  // extensions is still added.
  if (auto f = o.find("filters"); f != o.end() && f->is_array()) {
    for (const auto& entry : *f) {
      if (!entry.is_object()) continue;
      PickerOptions::Filter filter{optional_string(entry, "name"), {}};
      if (auto e = entry.find("extensions"); e != entry.end() && e->is_array()) {
        for (const auto& ext : *e) {
          if (ext.is_string()) filter.extensions.push_back(ext.get<std::string>());
        }
      }
      out.filters.push_back(std::move(filter));
    }
  }
  return out;
}

std::string paths_reply(const std::vector<std::string>& paths, bool multiple) {
  // Cancelling or an empty answer file gives JSON null, whether or not multiple was asked.
  if (paths.empty()) return "null";
  auto text = [](const std::string& p) { return nlohmann::json(p); };
  nlohmann::json value;
  // With multiple set, even one path is sent as a one-element array; otherwise only the first path
  // is sent.
  if (multiple) {
    value = nlohmann::json::array();
    for (const auto& p : paths) value.push_back(text(p));
  } else {
    value = text(paths.front());
  }
  // File names need not be UTF-8; the page gets a replacement character then.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

struct PendingPicker {
  GtkFileChooserNative* chooser;
  bool multiple;
  std::shared_ptr<Reply> reply;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingPicker*>(data);
  std::vector<std::string> paths;
  // Any response other than accept, closing the dialog included, resolves with null.
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* l = files; l != nullptr; l = l->next) {
      paths.emplace_back(static_cast<char*>(l->data));
    }
    g_slist_free_full(files, g_free);
  }
  pending->reply->resolve(paths_reply(paths, pending->multiple));
  // Releases the reference gtk_file_chooser_native_new returned, held by pending since
  // open_picker.
  g_object_unref(pending->chooser);
  delete pending;
}

}  // namespace

void open_picker(GtkWindow* parent, std::string_view args_json,
                 const std::optional<std::filesystem::path>& answer_file,
                 std::shared_ptr<Reply> reply) {
  auto options = parse_options(args_json);
  if (!options) {
    reply->reject(options.error());
    return;
  }
  if (answer_file) {
    std::ifstream in(*answer_file);
    std::string line;
    std::vector<std::string> paths;
    // Only the first line is used. A missing file, an unreadable file or an empty first line all
    // answer null.
    if (in && std::getline(in, line) && !line.empty()) paths.push_back(line);
    reply->resolve(paths_reply(paths, options->multiple));
    return;
  }

  GtkFileChooserAction action =
      options->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* title = options->title.empty() ? (options->directory ? "Open Folder" : "Open File")
                                             : options->title.c_str();
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title, parent, action, nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(fc, options->multiple);
  gtk_file_chooser_set_local_only(fc, TRUE);
  // An existing directory becomes the folder shown. Any other path, including one that does not
  // exist, is set as the file to preselect.
  if (!options->default_path.empty()) {
    std::error_code ec;
    if (std::filesystem::is_directory(options->default_path, ec)) {
      gtk_file_chooser_set_current_folder(fc, options->default_path.c_str());
    } else {
      gtk_file_chooser_set_filename(fc, options->default_path.c_str());
    }
  }
  for (const auto& f : options->filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      // Extension "md" becomes the pattern "*.md", while "*" stays "*" to match every file.
      std::string pattern = ext == "*" ? "*" : "*." + ext;
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(fc, filter);
  }
  // Owns the chooser reference and the reply until on_response deletes it.
  auto* pending = new PendingPicker{chooser, options->multiple, std::move(reply)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace brenik::shell
