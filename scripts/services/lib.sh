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

# Creates (or resets) a local account with a home folder and a password.
ensure_user() {
  local name=$1 home=$2 password=$3
  if id "$name" >/dev/null 2>&1; then
    usermod -d "$home" "$name" >/dev/null
  else
    useradd -d "$home" -s /bin/bash "$name"
  fi
  mkdir -p "$home"
  chown "$name" "$home"
  echo "$name:$password" | chpasswd
}

stop_pidfile() {
  local f=$1
  [ -f "$f" ] || return 0
  local pid
  pid=$(cat "$f")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$f"
}
