#!/usr/bin/env bash
# The package command: installs what is missing, builds the program alone with the flags
# Debian builds its packages with (optimised, hardened) in a folder of its own, makes the
# Debian package telv-export_<version>_<arch>.deb there and checks it with lintian.
# Prints the package's path. Install it with: sudo apt install ./<that path>
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR=${TELV_BUILD_DIR:-build}-deb

eval "$(dpkg-buildflags --export=sh)"
# CMake has no preprocessor flags of its own: they go with the compiler's.
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=None -DTELV_BUILD_TESTS=OFF -DTELV_SANITIZE=OFF \
  -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" --target TELVExport
rm -f "$BUILD_DIR"/telv-export_*.deb
(cd "$BUILD_DIR" && cpack >/dev/null)
deb=$(ls "$PWD/$BUILD_DIR"/telv-export_*.deb)
# lintian leaves a database file of its own in the temporary folder: it gets one that goes.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
TMPDIR=$scratch lintian --fail-on error,warning "$deb"
echo "$deb"
