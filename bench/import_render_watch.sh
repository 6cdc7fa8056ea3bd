#!/usr/bin/env bash
# Whole-process benchmarks of `import`, `render` and `watch`, each printed as
# a ratio against a reference program run here on the same files:
#
#   bench/import_render_watch.sh CLI VAULT MARKDOWN
#
#   import  the Markdown twin into a fresh vault, against the cmark-gfm
#           command converting the same files (one process over all of them,
#           and one process per file), then the sqlite3 shell loading the rows
#           the import indexed into the same schema (its triggers included) in
#           one transaction; and pandoc on a sample scaled up;
#   render  one note, against html2text on the same file;
#   watch   from a note written by another program to its event line,
#           against the 300 ms goal.
#
# Times are the best of a few runs. A reference program that is missing is
# reported and skipped (scripts/install-deps.sh bench installs them).
set -euo pipefail
cli=${1:?usage: import_render_watch.sh CLI VAULT MARKDOWN}
vault=${2:?}
markdown=${3:?}
runs=${BRENIK_BENCH_RUNS:-3}
pandoc_sample=${BRENIK_BENCH_PANDOC_SAMPLE:-100}
render_loops=${BRENIK_BENCH_RENDER_LOOPS:-200}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

now() { date +%s.%N; }
calc() { awk "BEGIN { print $1 }"; }
# best_of N CMD...: the shortest wall time of N runs, in seconds. With
# PREPARE set, that command runs before each run, off the clock.
best_of() {
  local n=$1 best="" start end t
  shift
  for ((i = 0; i < n; i++)); do
    if [[ -n ${PREPARE:-} ]]; then "$PREPARE"; fi
    start=$(now)
    "$@" >/dev/null
    end=$(now)
    t=$(calc "$end - $start")
    if [[ -z $best ]] || (($(calc "$t < $best"))); then best=$t; fi
  done
  echo "$best"
}
ratio() { printf '%.2f' "$(calc "$1 / $2")"; }
have() { command -v "$1" >/dev/null 2>&1; }

mapfile -d '' files < <(find "$markdown" -name '*.md' -type f -print0 | sort -z)
count=${#files[@]}
echo "import: $count Markdown files from $markdown"

# The vault of the run before is removed off the clock: the references
# leave no files to remove.
empty_vault() {
  rm -rf "$scratch/vault"
  mkdir "$scratch/vault"
}
fresh_import() { "$cli" --vault "$scratch/vault" import "$markdown"; }
ours=$(PREPARE=empty_vault best_of "$runs" fresh_import)
rows=$("$cli" --vault "$scratch/vault" import "$markdown" | grep -c '"skipped"' || true)
echo "  brenik import: ${ours}s (a second run skipped $rows files)"
# Where the time goes. --dry-run walks, reads and converts on every core and
# writes nothing; reindex of the imported vault writes the same rows into the
# index from one connection, which the import also pays (files are written
# on the same thread).
dry_import() { mkdir -p "$scratch/dry" && "$cli" --vault "$scratch/dry" import "$markdown" --dry-run; }
dry=$(best_of "$runs" dry_import)
reindex() { "$cli" --vault "$scratch/vault" reindex; }
index=$(best_of "$runs" reindex)
echo "  brenik import --dry-run (walk, read, convert): ${dry}s"
echo "  brenik reindex of the imported vault (the same rows into the index): ${index}s"

# The rows the import indexed, as the script the sqlite3 shell loads: the
# index's own schema (less the tables the engine makes itself), then every row
# of notes and links in one transaction.
load=""
if have sqlite3; then
  imported=$scratch/vault/.brenik/index.db
  load_sql=$scratch/load.sql
  {
    sqlite3 "$imported" .schema | grep -v "^CREATE TABLE IF NOT EXISTS 'notes_fts_\|^CREATE TABLE sqlite_sequence"
    echo "BEGIN;"
    sqlite3 "$imported" ".dump --data-only notes links" | grep -v "^BEGIN TRANSACTION;\|^COMMIT;"
    echo "COMMIT;"
  } >"$load_sql"
  load_rows() { rm -f "$scratch/load.db" && sqlite3 "$scratch/load.db" ".read $load_sql"; }
  load=$(best_of "$runs" load_rows)
  echo "  sqlite3 loading the rows the import indexed: ${load}s"
else
  echo "  sqlite3 not installed: the load of the rows is left out of the reference"
fi

if have cmark-gfm; then
  # One process for all the files, as far as the system's argument limit allows.
  cmark_all() { printf '%s\0' "${files[@]}" | xargs -0 -s 2000000 cmark-gfm --unsafe -e table -e strikethrough -e tasklist; }
  cmark_each() { printf '%s\0' "${files[@]}" | xargs -0 -n 1 cmark-gfm --unsafe -e table -e strikethrough -e tasklist; }
  all=$(best_of "$runs" cmark_all)
  each=$(best_of 1 cmark_each)
  echo "  cmark-gfm, one process over all files: ${all}s; ratio brenik/cmark-gfm = $(ratio "$ours" "$all")"
  if [[ -n $load ]]; then
    both=$(calc "$all + $load")
    echo "  cmark-gfm then the sqlite3 load: ${both}s; ratio brenik/(cmark-gfm + sqlite3) = $(ratio "$ours" "$both") (goal <= 1.0)"
  fi
  echo "    the conversion alone (--dry-run): ratio $(ratio "$dry" "$all"); the index alone (reindex): ratio $(ratio "$index" "$all")"
  echo "  cmark-gfm, one process per file: ${each}s; ratio brenik/cmark-gfm = $(ratio "$ours" "$each")"
else
  echo "  cmark-gfm not installed: skipped"
fi

if have pandoc; then
  sample=("${files[@]:0:$pandoc_sample}")
  pandoc_sample_run() { for f in "${sample[@]}"; do pandoc -f gfm -t html "$f"; done; }
  p=$(best_of 1 pandoc_sample_run)
  scaled=$(calc "$p * $count / ${#sample[@]}")
  echo "  pandoc, ${#sample[@]} files: ${p}s, scaled to $count: $(printf '%.1f' "$scaled")s;" \
    "ratio brenik/pandoc = $(ratio "$ours" "$scaled") (goal: far below 1)"
else
  echo "  pandoc not installed: skipped"
fi

note=$(cd "$vault" && find . -name '*.html' -not -path './.brenik/*' -type f | sort | sed -n 1p)
note=${note#./}
echo "render: $note ($(wc -c <"$vault/$note") bytes), $render_loops runs each"
render_loop() { for ((i = 0; i < render_loops; i++)); do "$cli" --vault "$vault" render "$note"; done; }
ours=$(best_of "$runs" render_loop)
echo "  brenik render: $(printf '%.3f' "$(calc "$ours * 1000 / $render_loops")") ms per run"
# Start-up alone, shared by every command: the floor under the render figure.
version_loop() { for ((i = 0; i < render_loops; i++)); do "$cli" version; done; }
floor=$(best_of "$runs" version_loop)
echo "  brenik version: $(printf '%.3f' "$(calc "$floor * 1000 / $render_loops")") ms per run"
if have html2text; then
  html2text_loop() { for ((i = 0; i < render_loops; i++)); do html2text "$vault/$note"; done; }
  ref=$(best_of "$runs" html2text_loop)
  echo "  html2text: $(printf '%.3f' "$(calc "$ref * 1000 / $render_loops")") ms per run;" \
    "ratio brenik/html2text = $(ratio "$ours" "$ref") (goal <= 1)"
else
  echo "  html2text not installed: skipped"
fi

echo "watch: latency from a write to its event line"
coproc WATCH { exec "$cli" --vault "$vault" watch 2>/dev/null; }
# The watcher starts without a line of its own: touch a probe until it answers.
watching=no
for ((i = 0; i < 50; i++)); do
  [[ $watching == yes ]] && break
  echo probe >"$vault/bench-watch-probe.html"
  while IFS= read -r -t 0.3 line <&"${WATCH[0]}"; do
    if [[ $line == *bench-watch-probe* ]]; then watching=yes; fi
  done
done
latencies=()
if [[ $watching == yes ]]; then
  for ((i = 0; i < 20; i++)); do
    name="bench-watch-$i.html"
    start=$(date +%s%N)
    echo "note $i" >"$vault/$name"
    while IFS= read -r -t 5 line <&"${WATCH[0]}"; do
      if [[ $line == *"\"path\":\"$name\""* ]]; then
        latencies+=($((($(date +%s%N) - start) / 1000000)))
        break
      fi
    done
  done
fi
kill "$WATCH_PID" 2>/dev/null || true
wait "$WATCH_PID" 2>/dev/null || true
rm -f "$vault"/bench-watch-*.html
if ((${#latencies[@]} > 0)); then
  median=$(printf '%s\n' "${latencies[@]}" | sort -n | sed -n "$(((${#latencies[@]} + 1) / 2))p")
  echo "  ${#latencies[@]} writes, median ${median} ms (debounce 150 ms); ratio to the 300 ms goal = $(ratio "$median" 300)"
else
  echo "  no event line arrived"
fi
