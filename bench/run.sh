#!/usr/bin/env bash
# Builds the benchmarks (Release, in their own build folder) and runs them:
#   read    makes (once) a database of ROWS passages and times reading them all the program's
#           way (a SELECT opened in the client dataset, DataSetToFile, a Windows-1252 file)
#           next to isql-fb printing the same rows to a file: on the embedded engine, then
#           through a Firebird server on a loopback port (scripts/services/firebird.sh).
#           Each side runs TELV_BENCH_READ_REPEAT times (default 5), alternately; the median
#           is kept.
#           One line per figure: processor and wall time as ratios to isql-fb, and the peak
#           resident size of both.
#   soak    fifty runs of every file through the main window in one process: resident
#           memory and open file descriptors after each run (not in the default parts)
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
#   TELV_BENCH_FIGURES=eleves,repas,convives,res,borne,meals
#                                 the export figures (default: all six), one process each;
#                                 meals is the whole unattended "repas" run (four kinds)
#   TELV_BENCH_REPEAT=1           runs of each figure; the medians are printed
#   TELV_BENCH_REFERENCE_REPEAT   the reference statements by isql in only the first M runs
#                                 (default: all; at full size they take far longer than the rest)
#   TELV_BENCH_OVER_SERVER=1      also every figure through a Firebird server on a loopback
#                                 port (0: embedded engine only; only: the server alone)
#   TELV_BENCH_INDEXED=0          1: on a copy of the database with the indexes a product
#                                 database may have: PASSAGE(JOUR), PASSAGE(INDIVIDU) and the
#                                 pupils' quarterly records TELV_INDIVIDU(INDIVIDU, ANNEE)
#   TELV_BENCH_READ_LINES=held    the read bench the old way: every line held, then the file written whole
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

# GNU time reads isql's peak memory.
if [ ! -x /usr/bin/time ]; then
  if [ "$(id -u)" -eq 0 ]; then apt-get install -y -q time >/dev/null; else sudo apt-get install -y -q time >/dev/null; fi
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTELV_BUILD_TESTS=OFF -DTELV_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target fb_read_bench export_bench export_soak -j"$(nproc)" >/dev/null
mkdir -p "$work"
if [ "$(id -u)" -ne 0 ] && [ -z "${FIREBIRD_LOCK:-}" ]; then
  export FIREBIRD_LOCK="$work/lock"
  mkdir -p "$FIREBIRD_LOCK"
fi

if [[ ",$parts," == *,read,* ]]; then
  reps=${TELV_BENCH_READ_REPEAT:-5}
  db="$work/bench-$rows.fdb"
  [ -e "$db" ] || "$build/bench/fb_read_bench" generate "$db" "$rows"

  # A private server on a loopback port, reading its own copy of the database.
  server_state="$work/fbserver"
  bash scripts/services/firebird.sh stop "$server_state" 2>/dev/null || true
  rm -rf "$server_state"
  mkdir -p "$server_state"
  : > "$server_state/env"
  trap 'bash scripts/services/firebird.sh stop "$server_state" || true' EXIT
  bash scripts/services/firebird.sh start "$server_state"
  server=$(sed -n 's/^TELV_FB_SERVER=//p' "$server_state/env")
  password=$(sed -n 's/^TELV_FB_PASSWORD=//p' "$server_state/env")
  server_data=$(sed -n 's/^TELV_FB_DATA_DIR=//p' "$server_state/env")
  cp "$db" "$server_data/bench.fdb"

  # Runs a command with its output thrown away; prints "wall user system peak-kB".
  measure() {
    if ! /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/run.err"; then
      echo "failed: $*" >&2
      cat "$work/run.err" "$work/time.txt" >&2
      exit 1
    fi
    tail -n 1 "$work/time.txt"
  }
  median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

  echo "== read: $rows rows, client dataset + DataSetToFile, next to isql-fb (median of $reps)"
  echo "load: $(uptime)"
  for mode in embedded server; do
    if [ "$mode" = embedded ]; then
      target="$db"
      connect="connect '$db' user 'SYSDBA';"
    else
      target="$server:$server_data/bench.fdb"
      connect="connect '$target' user 'SYSDBA' password '$password';"
    fi
    cat > "$work/query.sql" <<SQL
$connect
set heading off;
set count off;
select ID, INDIVIDU, JOUR, HEURE, NOM, MONTANT from BENCH_PASSAGE order by ID;
SQL
    : > "$work/program.times"
    : > "$work/isql.times"
    for _ in $(seq 1 "$reps"); do
      measure "$build/bench/fb_read_bench" read "$target" "$work/lines.txt" SYSDBA "$password" >> "$work/program.times"
      phases=$(tr -s ' ' < "$work/run.err" | tr '\n' ';')
      rm -f "$work/isql.txt"
      measure isql-fb -q -i "$work/query.sql" -o "$work/isql.txt" >> "$work/isql.times"
    done
    p_wall=$(awk '{ print $1 }' "$work/program.times" | median)
    p_cpu=$(awk '{ print $2 + $3 }' "$work/program.times" | median)
    p_rss=$(awk '{ print $4 }' "$work/program.times" | median)
    i_wall=$(awk '{ print $1 }' "$work/isql.times" | median)
    i_cpu=$(awk '{ print $2 + $3 }' "$work/isql.times" | median)
    i_rss=$(awk '{ print $4 }' "$work/isql.times" | median)
    awk -v m="$mode" -v p="$p_cpu" -v i="$i_cpu" \
      'BEGIN { printf "read %-8s cpu   %.2fx isql-fb  (program %.2f s, isql-fb %.2f s)\n", m, p / i, p, i }'
    awk -v m="$mode" -v p="$p_wall" -v i="$i_wall" \
      'BEGIN { printf "read %-8s wall  %.2fx isql-fb  (program %.2f s, isql-fb %.2f s)\n", m, p / i, p, i }'
    awk -v m="$mode" -v p="$p_rss" -v i="$i_rss" -v f="$(stat -c %s "$work/lines.txt")" \
      'BEGIN { printf "read %-8s peak resident  program %.0f MB, isql-fb %.0f MB (aim: isql-fb + 3 x file + 40 MB = %.0f MB)\n", m, p / 1024, i / 1024, i / 1024 + 3 * f / 1048576 + 40 }'
    echo "read $mode   (last program run:$phases file $(stat -c %s "$work/lines.txt") bytes, isql-fb's $(stat -c %s "$work/isql.txt") bytes)"
  done
  echo "load: $(uptime)"
  bash scripts/services/firebird.sh stop "$server_state"
  trap - EXIT
fi

# The folder of the catering databases and the export runs' files.
bench_out() { mkdir -p "${TELV_BENCH_OUT:-bench/out}" && cd "${TELV_BENCH_OUT:-bench/out}" && pwd; }

# Makes (once) the catering database of a scale and prints its path. The name carries the
# scale and a digest of what makes the database: a changed generator or fixture makes a new one.
catering_db() {
  local scale=$1 out=$2 digest path
  digest=$(cat bench/make-catering-db.sh bench/catering_generate.sql tests/fixtures/catering_schema.sql \
             tests/fixtures/catering_reference.sql | sha1sum | cut -c1-8)
  path="$out/catering-scale-$scale-$digest.fdb"
  bash bench/make-catering-db.sh "$scale" "$path" >&2
  echo "$path"
}

if [[ ",$parts," == *,export,* ]]; then
  scale=$(awk -v s="${TELV_BENCH_SCALE:-1}" 'BEGIN { printf "%g", s }')
  out=$(bench_out)
  catering=$(catering_db "$scale" "$out")
  if [ "${TELV_BENCH_INDEXED:-0}" = "1" ]; then
    # The same database with the indexes a product database may have: the passages by day and
    # by individual (the engine may then walk the individuals and look up their passages), the
    # pupils' quarterly records by pupil (the product's look-up procedure then reads a pupil's
    # records directly).
    indexed="${catering%.fdb}-product-indexes.fdb"
    if [ ! -f "$indexed" ]; then
      cp "$catering" "$indexed.tmp"
      printf "connect '%s' user 'SYSDBA' password 'masterkey';\ncreate index BENCH_TELV_INDIVIDU on TELV_INDIVIDU (INDIVIDU, ANNEE);\ncreate index BENCH_PASSAGE_JOUR on PASSAGE (JOUR);\ncreate index BENCH_PASSAGE_INDIVIDU on PASSAGE (INDIVIDU);\ncommit;\n" \
        "$indexed.tmp" | isql-fb -q -b
      mv "$indexed.tmp" "$indexed"
    fi
    catering=$indexed
  fi
  figures=${TELV_BENCH_FIGURES:-eleves,repas,convives,res,borne,meals}
  # One process per figure, so that each one's peak memory is its own.
  run_figures() {
    local f
    for f in ${figures//,/ }; do
      "$build/bench/export_bench" "$catering" "$out/work-$scale" "$f"
    done
  }
  if [ "${TELV_BENCH_OVER_SERVER:-1}" != "only" ]; then
    echo "== export runs: TExportEngine, then isql-fb on the same statements (scale $scale, $(basename "$catering"))"
    echo "load: $(uptime)"
    run_figures
    echo "load: $(uptime)"
  fi
  if [ "${TELV_BENCH_OVER_SERVER:-1}" != "0" ]; then
    # The same runs through a Firebird server on a loopback port: every row crosses it.
    services=$(mktemp -d /tmp/telv-bench-server.XXXXXX)
    bash scripts/services/firebird.sh start "$services" >/dev/null
    # shellcheck disable=SC1091
    (
      set -a; source "$services/env"; set +a
      export TELV_BENCH_SERVER=$TELV_FB_SERVER TELV_BENCH_SERVER_DIR=$TELV_FB_DATA_DIR
      export TELV_BENCH_USER=$TELV_FB_USER TELV_BENCH_PASSWORD=$TELV_FB_PASSWORD
      # The engine's process under the guardian: its processor time counts with each side's.
      TELV_BENCH_SERVER_PID=$(pgrep -P "$(cat "$services/firebird/pid")" | head -n 1 || true)
      export TELV_BENCH_SERVER_PID
      echo "== export runs over the server $TELV_FB_SERVER"
      run_figures
    ) || status=$?
    bash scripts/services/firebird.sh stop "$services" || true
    rm -rf "$services"
    echo "load: $(uptime)"
    [ "${status:-0}" = 0 ] || exit "$status"
  fi
fi

if [[ ",$parts," == *,soak,* ]]; then
  # Fifty runs (TELV_BENCH_SOAK_RUNS) of every file through the window's buttons in one process,
  # on the small database (TELV_BENCH_SOAK_SCALE, default 0.05), one month of meals each.
  scale=$(awk -v s="${TELV_BENCH_SOAK_SCALE:-0.05}" 'BEGIN { printf "%g", s }')
  out=$(bench_out)
  catering=$(catering_db "$scale" "$out")
  echo "== soak: ${TELV_BENCH_SOAK_RUNS:-50} runs in one process (scale $scale)"
  echo "load: $(uptime)"
  "$build/bench/export_soak" "$catering" "$out/soak" "${TELV_BENCH_SOAK_RUNS:-50}"
  echo "load: $(uptime)"
fi
