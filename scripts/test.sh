#!/usr/bin/env bash
# The test command: installs what is missing, builds, starts the test servers on loopback
# ports, runs every test, stops the servers. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/install-deps.sh
bash scripts/build.sh
BUILD_DIR=${TELV_BUILD_DIR:-build}
if [ "${TELV_SANITIZE:-0}" = "1" ]; then BUILD_DIR=${TELV_BUILD_DIR:-build-asan}; fi

# The run's folder: the servers' state, and the temporary folder of the tests and of the
# programs they start, so that what they leave there goes with the run. Its path has
# neither "telv" (a program whose path names TELV writes its files beside itself) nor a dot
# (a log file's name without extension is cut at the last dot of its path).
SERVICES_DIR=$(mktemp -d /tmp/test-run-XXXXXX)
RUN_TMP="$SERVICES_DIR/tmp"
mkdir -m 0755 "$RUN_TMP"
# The processes of the run other than this script, known by the run's temporary folder in
# their environment: after an interruption, a program that a test started may take seconds
# to close, and writes its files in that folder meanwhile.
run_processes() {
  local pid entries e
  for pid in $(pgrep -u "$(id -u)"); do
    [ "$pid" = "$$" ] && continue
    { mapfile -d "" entries < "/proc/$pid/environ"; } 2>/dev/null || continue
    for e in "${entries[@]}"; do [ "$e" = "TMPDIR=$RUN_TMP" ] && echo "$pid" && break; done
  done
  return 0
}
cleanup() {
  local left
  for _ in $(seq 1 60); do [ -n "$(run_processes)" ] || break; sleep 0.25; done
  # A test that takes the interruption for a request to finish its step, a slow transfer
  # for one, would go on for a minute after the run: what is still there now is ended.
  left=$(run_processes)
  if [ -n "$left" ]; then
    # shellcheck disable=SC2086
    kill -TERM $left 2>/dev/null || true
    for _ in $(seq 1 20); do left=$(run_processes); [ -n "$left" ] || break; sleep 0.1; done
    # shellcheck disable=SC2086
    [ -z "$left" ] || kill -KILL $left 2>/dev/null || true
  fi
  bash "$root/scripts/test-services.sh" stop "$SERVICES_DIR" || true
  rm -rf "$SERVICES_DIR"
}
trap cleanup EXIT
TELV_SERVICES_REMOVE_DIR=1 bash scripts/test-services.sh start "$SERVICES_DIR"
# shellcheck disable=SC1091
set -a; source "$SERVICES_DIR/env"; set +a

export QT_QPA_PLATFORM=offscreen
export TMPDIR="$RUN_TMP"
# Qt makes /tmp/runtime-<user> when a session gives no runtime folder: the run has its own.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR="$RUN_TMP/runtime"
  mkdir -m 0700 "$XDG_RUNTIME_DIR"
fi
# The embedded engine's lock folder: by default /tmp/firebird, which is root's and the
# firebird account's and keeps the lock files of whoever used it. The run has its own, for
# root too, so that the tests leave that folder as they found it.
if [ -z "${FIREBIRD_LOCK:-}" ]; then
  export FIREBIRD_LOCK="$RUN_TMP/firebird-lock"
  mkdir -m 0700 "$FIREBIRD_LOCK"
fi
# The per-user settings and caches of the tests and of the programs they start (the file
# dialogs' history, a log's fallback folder) go with the run, not into the home folder.
export XDG_CONFIG_HOME="$RUN_TMP/config" XDG_CACHE_HOME="$RUN_TMP/cache"
mkdir -m 0700 "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
if [ "${TELV_SANITIZE:-0}" = "1" ]; then
  export LSAN_OPTIONS="suppressions=$(pwd)/tests/lsan.supp:print_suppressions=0:use_tls=0"
fi
cd "$BUILD_DIR"
ctest --output-on-failure -j"$(nproc)" "$@"
