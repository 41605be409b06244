#!/usr/bin/env bash
# Builds the benchmarks (Release, in their own build folder) and runs them:
#   read    makes (once) an embedded database of ROWS passages and times reading them all:
#           through TFbConnection into rows and separated lines written to a file, then
#           isql-fb writing the same rows to a file.
#   export  makes (once per scale) a large catering database and times each export run
#           through TExportEngine next to isql-fb running the same statements (see
#           bench/ExportBench.cpp and bench/README.md).
#
#   bash bench/run.sh [ROWS]            (ROWS of the read bench, default 1000000)
#
# Environment:
#   TELV_BENCH=read,export        the parts to run (default: both)
#   TELV_BENCH_SCALE=1            size of the catering database: 1 = 10 establishments,
#                                 20,000 individuals, ~3.6 million passages; 0.05 for a quick run
#   TELV_BENCH_FIGURES=eleves,repas,convives,res,borne
#                                 the export figures (default: all five)
#   TELV_BENCH_BUILD_DIR=build-bench
#   TELV_BENCH_OUT=bench/out      the catering databases (catering-scale-S-DIGEST.fdb, kept and
#                                 reused while the generator and the fixtures are unchanged)
#                                 and the export runs' scripts and logs
# The read bench keeps its database in BUILD/bench-run/. Nothing of either is committed.
set -euo pipefail
cd "$(dirname "$0")/.."
rows=${1:-1000000}
build=${TELV_BENCH_BUILD_DIR:-build-bench}
parts=${TELV_BENCH:-read,export}
work="$(pwd)/$build/bench-run"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTELV_BUILD_TESTS=OFF -DTELV_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target fb_read_bench export_bench -j"$(nproc)" >/dev/null
mkdir -p "$work"
if [ "$(id -u)" -ne 0 ] && [ -z "${FIREBIRD_LOCK:-}" ]; then
  export FIREBIRD_LOCK="$work/lock"
  mkdir -p "$FIREBIRD_LOCK"
fi

if [[ ",$parts," == *,read,* ]]; then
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
fi

if [[ ",$parts," == *,export,* ]]; then
  scale=$(awk -v s="${TELV_BENCH_SCALE:-1}" 'BEGIN { printf "%g", s }')
  out=$(mkdir -p "${TELV_BENCH_OUT:-bench/out}" && cd "${TELV_BENCH_OUT:-bench/out}" && pwd)
  # The name carries the scale and a digest of what makes the database: a changed generator
  # or fixture makes a new one.
  digest=$(cat bench/make-catering-db.sh bench/catering_generate.sql tests/fixtures/catering_schema.sql \
             tests/fixtures/catering_reference.sql | sha1sum | cut -c1-8)
  catering="$out/catering-scale-$scale-$digest.fdb"
  echo "== export runs: TExportEngine, then isql-fb on the same statements (scale $scale)"
  bash bench/make-catering-db.sh "$scale" "$catering"
  echo "load: $(uptime)"
  "$build/bench/export_bench" "$catering" "$out/work-$scale" "${TELV_BENCH_FIGURES:-eleves,repas,convives,res,borne}"
  echo "load: $(uptime)"
fi
