# Shared helpers of the test service scripts.

# Prints the first port from $1 upwards that nothing listens on at 127.0.0.1.
free_port() {
  local p=$1
  while (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; do p=$((p + 1)); done
  echo "$p"
}

# Waits (at most $2 tenths of a second) until 127.0.0.1:$1 accepts connections.
wait_port() {
  local port=$1 tries=${2:-50}
  while [ "$tries" -gt 0 ]; do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    sleep 0.1
    tries=$((tries - 1))
  done
  return 1
}

# The account name of one run of the services: its own per state folder, so that two test
# runs side by side never reset each other's password or home.
account_name() {
  echo "$1$(printf '%s' "$2" | sha1sum | cut -c1-8)"
}

# Removes an account made by ensure_user (its files stay under the state folder).
remove_user() {
  if id "$1" >/dev/null 2>&1; then userdel "$1" >/dev/null 2>&1 || true; fi
}

# Creates (or resets) a local account with a home folder and a password. With a fourth
# argument, a group id, the account's primary group is that group and its home is writable
# by it: the user who started the test run (in that group) reads and changes what the
# account's server writes there.
ensure_user() {
  local name=$1 home=$2 password=$3 group=${4:-}
  if id "$name" >/dev/null 2>&1; then
    usermod -d "$home" ${group:+-g "$group"} "$name" >/dev/null
  else
    useradd -d "$home" -s /bin/bash ${group:+-g "$group"} "$name"
  fi
  mkdir -p "$home"
  if [ -n "$group" ]; then
    chown "$name:$group" "$home"
    chmod 2775 "$home"
  else
    chown "$name" "$home"
  fi
  echo "$name:$password" | chpasswd
}

# The file mode mask of the servers' accounts: group-writable when they share the group of
# the user who started the run (TELV_SERVICES_GROUP).
account_umask() {
  if [ -n "${TELV_SERVICES_GROUP:-}" ]; then echo 002; else echo 022; fi
}

# True while the process runs. A finished server whose parent is gone may stay a zombie
# (nothing reaps it in some containers): that counts as ended.
running() {
  local st
  st=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$st" ] && [ "$st" != "Z" ]
}

stop_pidfile() {
  local f=$1
  [ -f "$f" ] || return 0
  local pid
  pid=$(cat "$f")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 30); do running "$pid" || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$f"
}
