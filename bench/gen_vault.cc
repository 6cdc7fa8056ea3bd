// gen_vault OUT [--notes N] [--seed S] [--flat]: writes a synthetic vault to
// OUT/vault and its Markdown twin to OUT/markdown (see synthetic_vault.h);
// --flat puts every note at the top, as vaults kept without folders are.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "synthetic_vault.h"

int main(int argc, char** argv) {
  const char* out = nullptr;
  long notes = 10000, seed = 1;
  bool flat = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--notes" || arg == "--seed") && i + 1 < argc) {
      (arg == "--notes" ? notes : seed) = std::strtol(argv[++i], nullptr, 10);
    } else if (arg == "--flat") {
      flat = true;
    } else if (out == nullptr && !arg.starts_with("-")) {
      out = argv[i];
    } else {
      out = nullptr;
      break;
    }
  }
  if (out == nullptr || notes < 0 || notes > 10'000'000) {
    std::fprintf(stderr, "usage: gen_vault OUT [--notes N] [--seed S] [--flat]\n");
    return 2;
  }
  brenik::bench::write_synthetic_vault(out, static_cast<int>(notes), static_cast<std::uint64_t>(seed),
                                      flat ? 0 : brenik::bench::kFolders);
  std::printf("%ld notes in %s/vault and %s/markdown\n", notes, out, out);
  return 0;
}
