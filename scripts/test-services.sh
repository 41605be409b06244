#!/usr/bin/env bash
# Starts (or stops) the servers the tests talk to, all on loopback ports, each under the
# given state folder. "start DIR" writes DIR/env with the variables the tests read.
#
# The Firebird server runs as the caller. The FTP and SFTP servers log in system accounts
# and so need root: for another user they run under one "sudo" call, a keeper process
# that starts them, then stops them and removes their accounts and files as soon as
# "stop DIR" asks or the process that started them (TELV_SERVICES_OWNER, by default the
# caller of "start") has ended, even killed. Their accounts share the caller's group, so
# that the tests read and change the files the servers receive. All the servers are stopped
# when that process has ended without a "stop" (and with TELV_SERVICES_REMOVE_DIR=1 the
# state folder is removed then).
set -euo pipefail
cd "$(dirname "$0")/.."
action=${1:-}
dir=${2:-}
root_services=(ftp sftp)

# The service scripts, those that need root or the others.
services() {  # root|user
  local s name
  for s in scripts/services/*.sh; do
    name=$(basename "$s" .sh)
    [ "$name" = lib ] && continue
    if [[ " ${root_services[*]} " == *" $name "* ]]; then
      [ "$1" = root ] && echo "$s"
    else
      [ "$1" = user ] && echo "$s"
    fi
  done
}

stop_root_services() {
  local s
  for s in $(services root); do bash "$s" stop "$dir" || true; done
  rm -rf "$dir/ftp" "$dir/sftp"
}

# Root's side for another user: starts the servers, waits for the end, cleans up.
keep() {
  local owner=$1
  export TELV_SERVICES_GROUP=$2
  rm -f "$dir/keeper.ready" "$dir/keeper.done"
  trap 'stop_root_services; touch "$dir/keeper.done"' EXIT
  trap 'exit 1' TERM INT HUP
  local s
  for s in $(services root); do bash "$s" start "$dir"; done
  touch "$dir/keeper.ready"
  while [ -d "/proc/$owner" ] && [ ! -e "$dir/keeper.stop" ]; do sleep 0.2; done
}

# Starts the keeper and waits (bounded) until its servers run or it gave up.
start_keeper() {
  # A password, when sudo asks one, is asked here, in the foreground.
  if ! sudo -v; then
    echo "test-services: the FTP and SFTP test servers need root: this user may not use sudo" >&2
    return 1
  fi
  local owner=${TELV_SERVICES_OWNER:-$PPID}
  rm -f "$dir/keeper.stop" "$dir/keeper.ready" "$dir/keeper.done"
  sudo -n bash "$(pwd)/scripts/test-services.sh" keep "$dir" "$owner" "$(id -g)" \
    </dev/null >"$dir/keeper.log" 2>&1 &
  local keeper=$!
  for _ in $(seq 1 600); do
    [ -e "$dir/keeper.ready" ] && return 0
    [ -d "/proc/$keeper" ] || break
    sleep 0.1
  done
  echo "test-services: the FTP and SFTP test servers did not start:" >&2
  cat "$dir/keeper.log" >&2 || true
  stop_keeper
  return 1
}

# The servers end with the process that started them, even killed: a watcher stops them
# once it has gone, unless "stop" came first.
start_watcher() {
  local owner=${TELV_SERVICES_OWNER:-$PPID}
  (
    trap '' HUP INT
    nap=""
    trap '[ -z "$nap" ] || kill "$nap" 2>/dev/null; exit 0' TERM
    while [ -d "/proc/$owner" ]; do
      sleep 0.5 &
      nap=$!
      wait "$nap" || true
    done
    rm -f "$dir/watcher.pid"
    bash scripts/test-services.sh stop "$dir" || true
    [ -z "${TELV_SERVICES_REMOVE_DIR:-}" ] || rm -rf "$dir"
  ) </dev/null >/dev/null 2>&1 &
  echo $! > "$dir/watcher.pid"
}

stop_watcher() {
  [ -f "$dir/watcher.pid" ] || return 0
  local pid
  pid=$(cat "$dir/watcher.pid")
  kill "$pid" 2>/dev/null || true
  rm -f "$dir/watcher.pid"
}

# Asks the keeper to stop and waits (bounded) until it has cleaned up.
stop_keeper() {
  [ -e "$dir/keeper.log" ] || return 0
  touch "$dir/keeper.stop"
  for _ in $(seq 1 300); do
    [ -e "$dir/keeper.done" ] && break
    sleep 0.1
  done
  if [ ! -e "$dir/keeper.done" ]; then
    echo "test-services: the FTP and SFTP test servers did not stop in time" >&2
    return 1
  fi
  rm -f "$dir/keeper.log" "$dir/keeper.stop" "$dir/keeper.ready" "$dir/keeper.done"
}

case "$action" in
  start)
    : > "$dir/env"
    if [ "$(id -u)" -eq 0 ]; then
      for s in $(services root); do bash "$s" start "$dir"; done
    else
      start_keeper
    fi
    for s in $(services user); do bash "$s" start "$dir"; done
    start_watcher
    ;;
  stop)
    status=0
    stop_watcher
    for s in $(services user); do bash "$s" stop "$dir" || status=1; done
    if [ "$(id -u)" -eq 0 ] && [ ! -e "$dir/keeper.log" ]; then
      stop_root_services
    else
      stop_keeper || status=1
    fi
    exit "$status"
    ;;
  keep)
    [ "$(id -u)" -eq 0 ] || { echo "keep: root only" >&2; exit 2; }
    keep "$3" "$4"
    ;;
  *) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
