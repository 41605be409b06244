#!/usr/bin/env bash
# Starts (or stops) the servers the tests talk to, all on loopback ports, each under the
# given state folder. "start DIR" writes DIR/env with the variables the tests read.
set -euo pipefail
cd "$(dirname "$0")/.."
action=$1
dir=$2
: > /dev/null
case "$action" in
  start)
    : > "$dir/env"
    for s in scripts/services/*.sh; do
      [ "$(basename "$s")" = lib.sh ] && continue
      [ -e "$s" ] || continue
      bash "$s" start "$dir"
    done
    ;;
  stop)
    for s in scripts/services/*.sh; do
      [ "$(basename "$s")" = lib.sh ] && continue
      [ -e "$s" ] || continue
      bash "$s" stop "$dir" || true
    done
    ;;
  *) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
