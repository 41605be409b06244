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
cleanup() { bash "$root/scripts/test-services.sh" stop "$SERVICES_DIR" || true; rm -rf "$SERVICES_DIR"; }
trap cleanup EXIT
bash scripts/test-services.sh start "$SERVICES_DIR"
# shellcheck disable=SC1091
set -a; source "$SERVICES_DIR/env"; set +a

export QT_QPA_PLATFORM=offscreen
if [ "${TELV_SANITIZE:-0}" = "1" ]; then
  export LSAN_OPTIONS="suppressions=$(pwd)/tests/lsan.supp:print_suppressions=0:use_tls=0"
fi
cd "$BUILD_DIR"
ctest --output-on-failure -j"$(nproc)" "$@"
