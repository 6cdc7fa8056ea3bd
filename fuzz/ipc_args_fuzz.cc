// Any text as the argument object of an IPC call: decoding never crashes or
// throws, every rejection names the key and the command, and every path the
// rule accepts is vault-relative (no "..", not absolute, no NUL byte, no empty
// or "." component) while every refusal carries the text as passed.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "brenik/app/args.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_path_rule(const std::string& text) {
  using namespace brenik::app;
  auto checked = check_vault_path(text);
  if (!checked) {
    check(checked.error().display() == "Invalid vault path: " + text);
    check(!check_writable_path(text).has_value());
    return;
  }
  check(text.find('\0') == std::string::npos);
  check(checked->as_passed == text);
  const std::string& rel = checked->normalised;
  check(rel.empty() || (rel.front() != '/' && rel.back() != '/'));
  for (std::string_view part : path_components(rel)) check(part != "..");
  check(normalise_relative(rel) == rel);
  check(rel.find("//") == std::string::npos);
  check(check_writable_path(text).has_value() != checked->in_index_folder());
}

template <class T>
void check_rejection(const T& result, std::string_view key) {
  if (result) return;
  const std::string prefix = "invalid args `" + std::string(key) + "` for command `save_note`: ";
  check(result.error().starts_with(prefix));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenik::app;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Args args = Args::parse("save_note", text);

  auto path = args.text("path");
  check_rejection(path, "path");
  if (path) check_path_rule(*path);
  auto parent = args.optional_text("parentDir");
  check_rejection(parent, "parentDir");
  if (parent && *parent) check_path_rule(**parent);
  auto tags = args.text_list("tags");
  check_rejection(tags, "tags");
  if (tags) {
    for (const auto& t : *tags) check_path_rule(t);
  }
  check_path_rule(std::string(text));
  return 0;
}
