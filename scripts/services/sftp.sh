#!/usr/bin/env bash
# SFTP server (OpenSSH sshd) on a loopback port, password login for one account whose home
# is DIR/sftp/home. Its public host key is published for the tests' known-hosts files.
# Needs root, as the FTP server does.
set -euo pipefail
here=$(dirname "$0")
source "$here/lib.sh"
action=$1
dir=$2
state="$dir/sftp"
account=$(account_name telvsftp "$dir")
case "$action" in
  start)
    mkdir -p "$state" /run/sshd
    chmod 0755 /run/sshd
    home="$state/home"
    password="sftp-$(head -c 6 /dev/urandom | od -An -tx1 | tr -d ' \n')"
    ensure_user "$account" "$home" "$password" "${TELV_SERVICES_GROUP:-}"
    # sshd refuses homes writable by others along the path for some checks; keep it tidy.
    chmod 0755 "$dir" "$state"
    ssh-keygen -q -t ed25519 -N '' -f "$state/host_ed25519"
    port=$(free_port 2222)
    cat > "$state/sshd_config" <<CONF
Port $port
ListenAddress 127.0.0.1
HostKey $state/host_ed25519
PidFile $state/sshd.pid
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication no
AuthorizedKeysFile none
PermitRootLogin no
UsePAM no
Subsystem sftp internal-sftp -u $(account_umask)
CONF
    /usr/sbin/sshd -t -f "$state/sshd_config"
    /usr/sbin/sshd -D -e -f "$state/sshd_config" >"$state/log" 2>&1 &
    echo $! > "$state/pid"
    if ! wait_port "$port" 50; then
      echo "sshd did not start:" >&2; cat "$state/log" >&2; exit 1
    fi
    {
      echo "TELV_SFTP_PORT=$port"
      echo "TELV_SFTP_USER=$account"
      echo "TELV_SFTP_PASSWORD=$password"
      echo "TELV_SFTP_ROOT=$home"
      echo "TELV_SFTP_HOST_KEY=$state/host_ed25519.pub"
    } >> "$dir/env"
    ;;
  stop)
    stop_pidfile "$state/pid"
    remove_user "$account"
    ;;
esac
