#!/usr/bin/env bash
# FTP server (vsftpd) on a loopback port, with one account whose files land under DIR/ftp/home.
# Needs root: vsftpd logs in system accounts (scripts/test-services.sh starts it with sudo
# for another user, whose group then shares the account's files).
set -euo pipefail
here=$(dirname "$0")
source "$here/lib.sh"
action=$1
dir=$2
state="$dir/ftp"
account=$(account_name telvftp "$dir")
case "$action" in
  start)
    mkdir -p "$state/empty"
    chmod 0755 "$dir" "$state"
    home="$state/home"
    password="ftp-$(head -c 6 /dev/urandom | od -An -tx1 | tr -d ' \n')"
    ensure_user "$account" "$home" "$password" "${TELV_SERVICES_GROUP:-}"
    port=$(free_port 2121)
    pasv_min=$(free_port 30000)
    cat > "$state/vsftpd.conf" <<CONF
listen=YES
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=$(account_umask)
pam_service_name=vsftpd
secure_chroot_dir=$state/empty
pasv_enable=YES
pasv_address=127.0.0.1
pasv_min_port=$pasv_min
pasv_max_port=$((pasv_min + 50))
seccomp_sandbox=NO
xferlog_enable=NO
CONF
    /usr/sbin/vsftpd "$state/vsftpd.conf" >"$state/log" 2>&1 &
    echo $! > "$state/pid"
    if ! wait_port "$port" 50; then
      echo "vsftpd did not start:" >&2; cat "$state/log" >&2; exit 1
    fi
    {
      echo "TELV_FTP_PORT=$port"
      echo "TELV_FTP_USER=$account"
      echo "TELV_FTP_PASSWORD=$password"
      echo "TELV_FTP_ROOT=$home"
    } >> "$dir/env"
    ;;
  stop)
    stop_pidfile "$state/pid"
    remove_user "$account"
    ;;
esac
