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
cleanup() {
  bash "$root/scripts/test-services.sh" stop "$SERVICES_DIR" || true
  # After an interruption, tests that are ending may still write there for a moment.
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    rm -rf "$SERVICES_DIR" 2>/dev/null || true
    [ -e "$SERVICES_DIR" ] || break
    sleep 0.5
  done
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
# The embedded engine's lock folder, /tmp/firebird, is root's and the firebird account's.
if [ "$(id -u)" -ne 0 ] && [ -z "${FIREBIRD_LOCK:-}" ]; then
  export FIREBIRD_LOCK="$RUN_TMP/firebird-lock"
  mkdir -m 0700 "$FIREBIRD_LOCK"
fi
if [ "${TELV_SANITIZE:-0}" = "1" ]; then
  export LSAN_OPTIONS="suppressions=$(pwd)/tests/lsan.supp:print_suppressions=0:use_tls=0"
fi
cd "$BUILD_DIR"
ctest --output-on-failure -j"$(nproc)" "$@"
