#!/usr/bin/env bash
# Makes the large catering database of the export benchmark, once per size:
#   bash bench/make-catering-db.sh SCALE OUTPUT.fdb
# SCALE 1 is the full size (20,000 individuals, ~3.6 million passages); 0.05 gives 1,000
# individuals and ~180,000 passages. An existing OUTPUT is kept as it is. The database is
# made under a temporary name and renamed when complete, so an interrupted run leaves no
# file that a later run would take for a finished one.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
fixtures="$here/../tests/fixtures"
scale=${1:?scale}
out=${2:?output database}

if [ -e "$out" ]; then
  echo "database kept: $out"
  exit 0
fi
pupils=$(awk -v s="$scale" 'BEGIN { n = int(20000 * s + 0.5); if (n < 1 || s !~ /^[0-9]*\.?[0-9]+$/) exit 1; print n }') ||
  { echo "bad scale: $scale" >&2; exit 2; }

mkdir -p "$(dirname "$out")"
tmp="$out.part"
script="$out.part.sql"
rm -f "$tmp" "$script"
trap 'rm -f "$tmp" "$script"' EXIT
# The fixtures and the generator are UTF-8; isql gets Windows-1252 bytes through -i (standard
# input would drop some of them).
{
  echo "create database '$tmp' user 'SYSDBA' page_size 8192;"
  cat "$fixtures/catering_schema.sql" "$fixtures/catering_reference.sql"
  sed "s/@PUPILS@/$pupils/" "$here/catering_generate.sql"
} | iconv -f UTF-8 -t WINDOWS-1252 > "$script"

echo "generating $out ($pupils individuals)"
start=$(date +%s)
isql-fb -q -b -i "$script"
mv "$tmp" "$out"
echo "generated in $(( $(date +%s) - start )) s: $(stat -c %s "$out") bytes"
