#!/usr/bin/env bash
# Runs every benchmark of a build folder: bench/run.sh build/release
#
# The synthetic vault (BRENIK_BENCH_NOTES notes, 10,000 by default, and their
# Markdown twins; with BRENIK_BENCH_FLAT=1 every note at the top, as in vaults
# kept without folders) is generated once into BUILD/bench-vault. A benchmark
# is one `run` line below; one whose program is not built is skipped.
set -euo pipefail
build=${1:?usage: bench/run.sh BUILD_DIR}
notes=${BRENIK_BENCH_NOTES:-10000}
shape=folders
flat=()
if [[ ${BRENIK_BENCH_FLAT:-0} == 1 ]]; then
  shape=flat
  flat=(--flat)
fi
root=$build/bench-vault
vault=$root/vault
markdown=$root/markdown

if [[ ! -f $root/.complete-$notes-$shape ]]; then
  rm -rf "$root"
  "$build/bench/gen_vault" "$root" --notes "$notes" "${flat[@]}"
  touch "$root/.complete-$notes-$shape"
fi

run() {
  local program=$1
  shift
  if [[ ! -x $build/$program ]]; then
    echo "== $program: not built, skipped"
    return
  fi
  echo "== $program $*"
  "$build/$program" "$@"
}

run bench/core_bench --vault="$vault"
run bench/db_bench "$vault" "$build/bench-work/db"
run bench/search_bench "$build/bench-work/db/one-tx"

# Whole-process comparisons with reference programs (scripts/install-deps.sh bench).
if [[ -x $build/cli/brenik-cli ]]; then
  echo "== bench/cli_bench.sh"
  "$(dirname "$0")/cli_bench.sh" "$build" "$vault"
  echo "== bench/import_render_watch.sh"
  "$(dirname "$0")/import_render_watch.sh" "$build/cli/brenik-cli" "$vault" "$markdown"
else
  echo "== bench/cli_bench.sh, bench/import_render_watch.sh: cli/brenik-cli not built, skipped"
fi

run bench/open_vault_bench --vault="$vault" --cli="$build/cli/brenik-cli"

# The desktop window at scale, in the real program under Xvfb (the tools the
# end-to-end tests use).
have_window_tools() {
  local tool
  for tool in Xvfb WebKitWebDriver dbus-run-session node; do command -v "$tool" >/dev/null || return 1; done
}
if [[ -x $build/app/brenik ]] && have_window_tools; then
  echo "== bench/window_bench.mjs"
  BRENIK_APP="$(realpath "$build/app/brenik")" BRENIK_E2E_ARTIFACTS="$build/e2e-artifacts" NO_AT_BRIDGE=1 \
    dbus-run-session -- node "$(dirname "$0")/window_bench.mjs" --vault "$vault" --cli "$build/cli/brenik-cli" 2>&1 |
    grep -v '^dbus-daemon\|^SpiRegistry'
else
  echo "== bench/window_bench.mjs: app/brenik, Xvfb, WebKitWebDriver or node missing, skipped"
fi
