#!/usr/bin/env bash
# The compiler cache is the build's choice: used by default where ccache is installed,
# off with TELV_CCACHE=0, and off again in a build folder configured with it before when the
# build passes an empty launcher (as scripts/build.sh does for TELV_CCACHE=0).
set -euo pipefail
source_dir=$1
command -v ccache >/dev/null 2>&1 || { echo "ccache is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The compile rule of one target says whether the compiler runs under ccache.
uses_cache() { grep -q "bin/ccache" "$1/src/CMakeFiles/telv_system.dir/build.make"; }
configure() { cmake -S "$source_dir" -B "$@" -DTELV_BUILD_TESTS=OFF >/dev/null; }

env -u TELV_CCACHE cmake -S "$source_dir" -B "$work/default" -DTELV_BUILD_TESTS=OFF >/dev/null
uses_cache "$work/default" || { echo "FAIL: ccache not used by default"; exit 1; }
TELV_CCACHE=0 configure "$work/off"
if uses_cache "$work/off"; then echo "FAIL: TELV_CCACHE=0 still builds through ccache"; exit 1; fi
TELV_CCACHE=0 configure "$work/default" -DCMAKE_CXX_COMPILER_LAUNCHER=
if uses_cache "$work/default"; then echo "FAIL: a folder configured with ccache keeps it"; exit 1; fi
echo "ok"
