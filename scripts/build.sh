#!/usr/bin/env bash
# Configures and builds the program (and its tests) in ./build.
# Set TELV_SANITIZE=1 for an AddressSanitizer/UndefinedBehaviorSanitizer build in ./build-asan.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${TELV_BUILD_DIR:-build}
SAN=OFF
if [ "${TELV_SANITIZE:-0}" = "1" ]; then SAN=ON; BUILD_DIR=${TELV_BUILD_DIR:-build-asan}; fi
# ccache keeps compiled objects between builds and between work trees of this machine.
# TELV_CCACHE=0 builds without it, also in a build folder configured with it before.
LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=)
if command -v ccache >/dev/null 2>&1 && [ "${TELV_CCACHE:-1}" = "1" ]; then
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$(pwd)")}" CCACHE_NOHASHDIR=1
  LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$BUILD_DIR" "${LAUNCHER[@]}" -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-Debug} -DTELV_SANITIZE=$SAN "$@" >/dev/null
# TELV_BUILD_TARGET limits the build to one target (the demo needs only the program).
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$(pwd)")}" CCACHE_NOHASHDIR=1
cmake --build "$BUILD_DIR" -j"$(nproc)" ${TELV_BUILD_TARGET:+--target "$TELV_BUILD_TARGET"}
