#!/usr/bin/env bash
# Whole-process benchmarks of the command-line tool, each beside a reference
# run in the same invocation, printed as ratios (ours / reference; lower is
# better):
#
#   reindex   the sqlite3 shell loading the same rows into the same schema in
#             one transaction; and recollindex indexing the same files
#   list, search, stats, stats --tags, stats --orphans
#             the sqlite3 shell running the same query on the same index
#   status    the sqlite3 shell counting the notes
#   version   /bin/true
#
# plus the peak memory of reindex at a quarter of the vault and at all of it,
# and of each reading command. The vault's size is the generator's
# (bench/run.sh: BRENIK_BENCH_NOTES).
#
#   bench/cli_bench.sh BUILD_DIR VAULT
#
# Runs with its own HOME and settings folder, never the real ones.
set -euo pipefail
build=${1:?usage: bench/cli_bench.sh BUILD_DIR VAULT}
vault=$(realpath "${2:?usage: bench/cli_bench.sh BUILD_DIR VAULT}")
cli=$(realpath "$build/cli/brenik-cli")
work=$(realpath -m "$build/bench-cli")
rm -rf "$work"
mkdir -p "$work/home" "$work/config"
export HOME=$work/home XDG_CONFIG_HOME=$work/config
unset BRENIK_VAULT
runs=${BRENIK_BENCH_RUNS:-20}

index=$vault/.brenik/index.db
list_sql="SELECT path, title, created, modified, tags FROM notes ORDER BY modified DESC"
count_sql="SELECT count(*) FROM notes"
search_word=lantern
search_sql="SELECT n.path, n.title, snippet(notes_fts, 1, '<mark>', '</mark>', '...', 32) FROM notes_fts f JOIN notes n ON n.id = f.rowid WHERE notes_fts MATCH '$search_word' ORDER BY rank LIMIT 50"

# compare NAME RUNS OURS REFERENCE [PREPARE]: both commands under hyperfine,
# then one line with their means and the ratio. The commands are named in the
# CSV file, since their own texts hold commas.
compare() {
  local name=$1 count=$2 ours=$3 reference=$4 prepare=${5:-}
  local csv=$work/$name.csv
  local args=(--shell=none --warmup 2 --runs "$count" --export-csv "$csv" --style none)
  if [[ -n $prepare ]]; then
    args+=(--prepare "$prepare")
  fi
  hyperfine "${args[@]}" -n ours "$ours" -n reference "$reference" >/dev/null
  awk -F, -v name="$name" -v ref="$reference" '
    NR == 2 { ours = $2 }
    NR == 3 { theirs = $2 }
    END { printf "%-9s %10.2f ms  vs %10.2f ms  ratio %5.2f  (%s)\n", name, ours * 1000, theirs * 1000, ours / theirs, ref }' "$csv"
}

"$cli" --vault "$vault" reindex >/dev/null

# The reference load: our own schema, then every row of both tables in one
# transaction (the FTS rows follow through the schema's triggers).
ref_db=$work/ref.db
load_sql=$work/load.sql
{
  # Less the tables the engine makes itself (FTS5's shadow tables, sqlite_sequence).
  sqlite3 "$index" .schema | grep -v "^CREATE TABLE IF NOT EXISTS 'notes_fts_\|^CREATE TABLE sqlite_sequence"
  echo "BEGIN;"
  sqlite3 "$index" ".dump --data-only notes links" | grep -v "^BEGIN TRANSACTION;\|^COMMIT;"
  echo "COMMIT;"
} >"$load_sql"

notes=$(sqlite3 "$index" "SELECT COUNT(*) FROM notes")
echo "== command-line tool on $notes notes ($vault)"
compare reindex 5 "$cli --vault $vault reindex" "sqlite3 $ref_db '.read $load_sql'" "rm -f $ref_db"
compare list "$runs" "$cli --vault $vault list" "sqlite3 $index \"$list_sql\""
compare status "$runs" "$cli --vault $vault status" "sqlite3 $index \"$count_sql\""

# The statistics' own queries, as the index runs them (core/src/vault/db.cc).
stats_sql=$work/stats.sql tags_sql=$work/tags.sql orphans_sql=$work/orphans.sql
cat >"$stats_sql" <<'SQL'
SELECT count(*) FROM notes;
SELECT count(*) FROM links;
SELECT count(*) FROM links l WHERE NOT EXISTS (SELECT 1 FROM notes n WHERE n.path = l.target_name || '.html' OR n.path = l.target_name);
SELECT COUNT(DISTINCT tag) FROM ( SELECT TRIM(value) AS tag FROM notes, json_each('["' || REPLACE(tags, ',', '","') || '"]') WHERE tags != '');
SQL
cat >"$tags_sql" <<'SQL'
PRAGMA temp_store = MEMORY;
WITH RECURSIVE listed(seq, rest) AS ( SELECT row_number() OVER (ORDER BY modified DESC), tags || ',' FROM notes WHERE tags != ''), piece(seq, k, tag, rest) AS ( SELECT seq, 0, '', rest FROM listed UNION ALL SELECT seq, k + 1, substr(rest, 1, instr(rest, ',') - 1), substr(rest, instr(rest, ',') + 1) FROM piece WHERE rest != '') SELECT tag, count(*) AS n FROM piece WHERE tag != '' GROUP BY tag ORDER BY n DESC, min(seq * 4294967296 + k);
SQL
cat >"$orphans_sql" <<'SQL'
PRAGMA temp_store = MEMORY;
SELECT path FROM notes n WHERE NOT EXISTS (SELECT 1 FROM links WHERE source_path = n.path) AND NOT EXISTS (SELECT 1 FROM links WHERE target_name = CASE WHEN length(n.path) > 4 AND substr(n.path, -5) = '.html' THEN substr(n.path, 1, length(n.path) - 5) ELSE n.path END) ORDER BY modified DESC;
SQL
compare stats "$runs" "$cli --vault $vault stats" "sqlite3 $index '.read $stats_sql'"
compare tags "$runs" "$cli --vault $vault stats --tags" "sqlite3 $index '.read $tags_sql'"
compare orphans "$runs" "$cli --vault $vault stats --orphans" "sqlite3 $index '.read $orphans_sql'"
if "$cli" --vault "$vault" search "$search_word" >/dev/null 2>&1; then
  compare search "$runs" "$cli --vault $vault search $search_word" "sqlite3 $index \"$search_sql\""
else
  echo "search    not in this build yet, skipped"
fi
compare version $((runs * 10)) "$cli version" "/bin/true"

if command -v recollindex >/dev/null; then
  conf=$work/recoll
  mkdir -p "$conf"
  printf 'topdirs = %s\nskippedNames = .brenik\n' "$vault" >"$conf/recoll.conf"
  compare recoll 2 "$cli --vault $vault reindex" "recollindex -c $conf -z" "rm -rf $conf/xapiandb"
fi

# Peak memory must not grow with the vault: reindex a quarter of it, then all.
if [[ -x /usr/bin/time ]]; then
  quarter=$work/quarter
  mkdir -p "$quarter"
  find "$vault" -path "$vault/.brenik" -prune -o -name '*.html' -print | sort | awk -v n=$((notes / 4)) 'NR <= n' |
    while read -r f; do
      rel=${f#"$vault"/}
      mkdir -p "$quarter/$(dirname "$rel")"
      cp "$f" "$quarter/$rel"
    done
  peak() { /usr/bin/time -f %M "$cli" --vault "$1" reindex 2>&1 >/dev/null | tail -1; }
  printf 'reindex peak memory: %s KiB at %d notes, %s KiB at %d notes\n' \
    "$(peak "$quarter")" $((notes / 4)) "$(peak "$vault")" "$notes"
  for command in status list stats "stats --tags" "stats --orphans"; do
    # shellcheck disable=SC2086
    printf '%-16s peak memory: %s KiB\n' "$command" \
      "$(/usr/bin/time -f %M "$cli" --vault "$vault" $command 2>&1 >/dev/null | tail -1)"
  done
fi

# Deep nesting costs about what its size does: read, render and cover of a
# note of 100,000 nested list items against a flat note of the same size
# (the ratio once was in the thousands; about 1 to 20 is expected).
nest=$work/nest
mkdir -p "$nest"
note_page() { printf '<!DOCTYPE html><html><head><meta charset="utf-8"><meta name="brenik:title" content="%s"></head><body>%s</body></html>' "$1" "$2"; }
note_page Nested "$(head -c 900000 /dev/zero | tr '\0' x | sed 's/x\{9\}/<ul><li>x/g')" >"$nest/nested.html"
note_page Flat "$(head -c 900000 /dev/zero | tr '\0' x | sed 's/x\{9\}/<p>x<\/p>a/g')" >"$nest/flat.html"
"$cli" --vault "$nest" reindex >/dev/null
for command in read render cover; do
  compare "$command-deep" 5 "$cli --vault $nest $command nested" "$cli --vault $nest $command flat"
done
