// Any bytes render: as a whole note file and as a body on its own, the
// plain-text renderer never fails or crashes, whatever the nesting, and the
// text always opens with the note's title line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "brenik/vault/parser.h"
#include "cmd/render.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenik;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto parsed = vault::parse_note(text);
  check(parsed.has_value());
  const std::string whole = cli::cmd::render::render_note(*parsed);
  check(whole.starts_with("# " + parsed->meta.title + "\n"));

  vault::ParsedNote bare;
  bare.body = std::string(text);
  const std::string body = cli::cmd::render::render_note(bare);
  check(body.starts_with("# \n\n"));
  return 0;
}
