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

SERVICES_DIR=$(mktemp -d /tmp/telv-services.XXXXXX)
# What the tests and the programs they start leave in the temporary folder goes with the
# run: they get one of its own. Its name has neither "telv" (a program whose path names
# TELV writes its files beside itself) nor a dot (a log file's name without extension is cut
# at the last dot of its path).
RUN_TMP=$(mktemp -d /tmp/test-run-XXXXXX)
chmod 0755 "$RUN_TMP"
cleanup() {
  bash "$root/scripts/test-services.sh" stop "$SERVICES_DIR" || true
  rm -rf "$SERVICES_DIR" "$RUN_TMP"
}
trap cleanup EXIT
bash scripts/test-services.sh start "$SERVICES_DIR"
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
