#!/usr/bin/env bash
# Firebird 3 server on a loopback port, private to DIR: its own configuration root, security
# database (SYSDBA and a second account CLIENT, random passwords; tests that need more
# accounts create them in it through the server), lock folder and a data folder the server
# reads and writes.
#   start DIR  first time: sets everything up, starts the server, appends to DIR/env;
#              again after stop: starts the same server on the same port (restart tests).
#   stop DIR   stops it by its pid and waits for the end.
# A system Firebird on 3050 is left alone: the port is another, checked free.
# Runs as whoever calls it, root or not: the server is started without its guardian, whose
# lock file lives in a system folder (/run/firebird3.0) that only the firebird account may
# write.
set -euo pipefail
# The server signals its launcher with SIGUSR1 once it listens; the signal's default action
# would end this script (and the ignore is inherited by the server).
trap '' USR1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
action=$1
dir=$2
state="$dir/firebird"
root="$state/root"
fblib=/usr/lib/x86_64-linux-gnu/firebird/3.0

isql_remote() {  # port password database-path < sql
  /usr/bin/isql-fb -q -b -u SYSDBA -p "$2" "127.0.0.1/$1:$3"
}

# Starts the server for the configured port and waits (bounded) until an attach works.
launch() {
  local port password
  port=$(cat "$state/port")
  password=$(cat "$state/sysdba")
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "firebird: port $port is already taken" >&2
    return 1
  fi
  FIREBIRD="$root" FIREBIRD_LOCK="$state/lock" setsid /usr/sbin/firebird </dev/null >>"$state/log" 2>&1 &
  echo $! > "$state/pid"
  local tries=200
  while [ "$tries" -gt 0 ]; do
    if wait_port "$port" 1 && echo "quit;" | isql_remote "$port" "$password" "$root/security3.fdb" \
         >/dev/null 2>&1; then
      return 0
    fi
    sleep 0.05
    tries=$((tries - 1))
  done
  echo "firebird: the server on port $port did not accept an attach:" >&2
  tail -n 20 "$state/log" >&2 || true
  stop_server
  return 1
}

stop_server() {
  [ -f "$state/pid" ] || return 0
  local pid
  pid=$(cat "$state/pid")
  # The server ends on TERM in a fraction of a second; now and then it lets the request
  # pass: then it is killed, so that the port is free for the next start.
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do running "$pid" || break; sleep 0.05; done
  if running "$pid"; then
    kill -KILL "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do running "$pid" || break; sleep 0.05; done
  fi
  rm -f "$state/pid"
}

setup() {
  mkdir -p "$root" "$state/lock" "$state/data"
  chmod 0755 "$state" "$state/data"
  ln -sfn "$fblib/intl" "$root/intl"
  ln -sfn "$fblib/plugins" "$root/plugins"
  ln -sfn "$fblib/firebird.msg" "$root/firebird.msg"
  local sysdba other
  sysdba="sys-$(head -c 6 /dev/urandom | od -An -tx1 | tr -d ' \n')"
  other="cli-$(head -c 6 /dev/urandom | od -An -tx1 | tr -d ' \n')"
  echo "$sysdba" > "$state/sysdba"
  echo "$other" > "$state/other"
  chmod 0600 "$state/sysdba" "$state/other"
  cat > "$root/firebird.conf" <<CONF
RemoteBindAddress = 127.0.0.1
SecurityDatabase = $root/security3.fdb
CONF
  # The security database, made with the embedded engine under the private configuration.
  FIREBIRD="$root" FIREBIRD_LOCK="$state/lock" /usr/bin/isql-fb -q -b >"$state/setup.log" 2>&1 <<SQL || {
create database '$root/security3.fdb' user 'SYSDBA';
create user SYSDBA password '$sysdba' using plugin Srp;
create user CLIENT password '$other' using plugin Srp;
commit;
SQL
    cat "$state/setup.log" >&2; return 1; }
}

case "$action" in
  start)
    if [ -f "$state/port" ]; then
      launch
      exit 0
    fi
    setup
    # Two servers starting at once may pick the same free port: the loser tries another.
    started=0
    for _ in 1 2 3; do
      port=$(free_port $((3051 + RANDOM % 2000)))
      echo "$port" > "$state/port"
      sed -i '/^RemoteServicePort/d' "$root/firebird.conf"
      echo "RemoteServicePort = $port" >> "$root/firebird.conf"
      if launch; then started=1; break; fi
    done
    [ "$started" = 1 ] || { echo "firebird: could not start" >&2; exit 1; }
    {
      echo "TELV_FB_SERVER=127.0.0.1/$(cat "$state/port")"
      echo "TELV_FB_USER=SYSDBA"
      echo "TELV_FB_PASSWORD=$(cat "$state/sysdba")"
      echo "TELV_FB_OTHER_USER=CLIENT"
      echo "TELV_FB_OTHER_PASSWORD=$(cat "$state/other")"
      echo "TELV_FB_DATA_DIR=$state/data"
      echo "TELV_FB_ROOT=$root"
      echo "TELV_FB_CTL=$here/firebird.sh"
      echo "TELV_FB_STATE_DIR=$dir"
    } >> "$dir/env"
    ;;
  stop)
    stop_server
    ;;
  *) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
