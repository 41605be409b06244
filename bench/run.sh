#!/usr/bin/env bash
# Builds the benchmarks, makes (once) an embedded database of 1,000,000 passages, and times
# reading them all: through TFbConnection into rows and separated lines written to a file,
# then isql-fb writing the same rows to a file.
#   bash bench/run.sh [ROWS]      (default 1000000; the database is kept in BUILD/bench-run/)
set -euo pipefail
cd "$(dirname "$0")/.."
rows=${1:-1000000}
build=${TELV_BENCH_BUILD_DIR:-build-bench}
work="$(pwd)/$build/bench-run"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTELV_BUILD_TESTS=OFF -DTELV_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target fb_read_bench -j"$(nproc)" >/dev/null
mkdir -p "$work"
if [ "$(id -u)" -ne 0 ] && [ -z "${FIREBIRD_LOCK:-}" ]; then
  export FIREBIRD_LOCK="$work/lock"
  mkdir -p "$FIREBIRD_LOCK"
fi
db="$work/bench-$rows.fdb"

echo "== TFbConnection: rows in memory, then lines"
"$build/bench/fb_read_bench" "$db" "$work/lines.txt" "$rows"

echo "== isql-fb: the same rows to a file"
cat > "$work/query.sql" <<SQL
connect '$db' user 'SYSDBA';
set heading off;
set count off;
select ID, INDIVIDU, JOUR, HEURE, NOM, MONTANT from BENCH_PASSAGE order by ID;
SQL
rm -f "$work/isql.txt"
TIMEFORMAT='isql      wall %R s, cpu %U s user + %S s system'
time isql-fb -q -i "$work/query.sql" -o "$work/isql.txt"
echo "          ($(stat -c %s "$work/isql.txt") bytes)"
