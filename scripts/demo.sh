#!/usr/bin/env bash
# The demo command: installs what is missing, builds the program, creates a demo catering
# database (an embedded Firebird file), writes the settings file CalvoroCSv2.ini beside the
# program pointing at it, and runs the program on it.
#   bash scripts/demo.sh            run as the window (or unattended without a display)
#   bash scripts/demo.sh --fresh    recreate the demo database first
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/install-deps.sh
TELV_BUILD_TARGET=TELVExport bash scripts/build.sh

BUILD_DIR=${TELV_BUILD_DIR:-build}
program_dir="$root/$BUILD_DIR/src"
demo_dir="$root/demo-run"
db="$demo_dir/demo.fdb"
mkdir -p "$demo_dir"

if [ "${1:-}" = "--fresh" ]; then rm -f "$db"; shift; fi
if [ ! -f "$db" ]; then
  echo "Creating the demo database $db"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  # isql reads its input files byte for byte: give it the Windows-1252 bytes the product stores.
  for f in tests/fixtures/catering_schema.sql tests/fixtures/catering_reference.sql demo/demo_data.sql; do
    iconv -f UTF-8 -t WINDOWS-1252 "$f" > "$work/$(basename "$f")"
  done
  cat > "$work/create.sql" <<SQL
create database '$db' user 'SYSDBA' page_size 8192;
input '$work/catering_schema.sql';
input '$work/catering_reference.sql';
input '$work/demo_data.sql';
commit;
SQL
  isql-fb -q -bail -i "$work/create.sql"
fi

# The catering product's settings file, beside the program.
ini="$program_dir/CalvoroCSv2.ini"
if [ ! -f "$ini" ] || ! grep -q "^BaseName=$db" "$ini"; then
  printf '[General]\r\nBaseName=%s\r\nUserName=SYSDBA\r\n' "$db" > "$ini"
fi

log_dir="$program_dir/TELV/log"
echo "Program: $program_dir/TELVExport"
echo "Settings file: $ini"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$program_dir/TELVExport" "$@"
else
  # No display: the program runs on the offscreen platform. Until the unattended run closes
  # the program by itself, give it a few seconds and show what it logged.
  timeout 15 "$program_dir/TELVExport" "$@" || true
fi
latest=$(ls -t "$log_dir"/DUDADEZIVE_*.log 2>/dev/null | head -n 1 || true)
if [ -n "$latest" ]; then
  echo "---- $latest"
  iconv -f WINDOWS-1252 -t UTF-8 "$latest"
fi
