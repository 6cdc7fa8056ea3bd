// Any Markdown file converts: front matter splitting, the front-matter
// reader, the embed and wiki-link rewriting (with links resolved against a
// small tree) and the Markdown converter never fail or crash, the split keeps
// the Markdown as the end of the input, no placeholder of the link rewriting
// is left in the note, and the written note reads back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "brenik/vault/parser.h"
#include "cmd/import.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr std::string_view kNow = "2024-05-01T12:00:00.5+00:00";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenik::cli::cmd::import;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const Split split = split_front_matter(text);
  check(text.ends_with(split.markdown));
  if (split.front_matter) {
    check(text.starts_with("---"));
    const FrontMatter fm = read_front_matter(*split.front_matter);
    for (const auto& [key, value] : fm.custom) check(key.starts_with("custom:"));
  } else {
    check(split.markdown.size() == text.size());
  }

  static const LinkResolver resolver({"a", "b/a", "b/c d", "\xC3\xA9t\xC3\xA9"});
  const Converted converted = convert(text, "fallback", kNow, LinkContext{&resolver, "b/x"});
  check(!converted.had_embed || split.markdown.find("![[") != std::string_view::npos);
  // The link rewriting's placeholders never reach the note.
  constexpr std::string_view kMark = "\xE2\xB8\xA8";
  check(text.find(kMark) != std::string_view::npos || converted.text.find(kMark) == std::string::npos);
  check(converted.text.starts_with("<!DOCTYPE html><html><head><meta name=\"brenik:version\" content=\"1\">"));
  check(converted.text.ends_with("</body></html>"));
  auto parsed = brenik::vault::parse_note(converted.text);
  check(parsed.has_value());
  return 0;
}
