#!/usr/bin/env bash
# Checks, as root, that the README's commands also work for an ordinary user allowed to
# use sudo: makes a throw-away local account with sudo rights, clones this repository into
# its home, and there, as that user, runs the installation step (putting back a package
# removed for the check), the demo (the database creation, the FTP server,
# the unattended job), starts and stops the test servers, checking that each accepts a
# login, and interrupts the test command midway. Then checks that nothing of that user is left running or listening, and removes
# the account, its home and its sudo rights, however the check ended.
#   bash scripts/check-as-user.sh
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
[ "$(id -u)" -eq 0 ] || { echo "check-as-user: run it as root" >&2; exit 2; }
bash scripts/install-deps.sh
command -v sudo >/dev/null || { DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends sudo >/dev/null; }

user="chk$(head -c 3 /dev/urandom | od -An -tx1 | tr -d ' \n')"
home="/home/$user"
sudoers="/etc/sudoers.d/$user"
# The installation step is checked as the user too: one package of the list, a leaf that
# nothing else needs, is removed first, for the user's run to put back through sudo; an
# apt hook of the check records the environment apt runs its installation in.
leaf=unrtf
hook=/etc/apt/apt.conf.d/99telv-check-as-user
seen=$(mktemp -d)
cleanup() {
  local pid
  rm -f "$hook"
  if ! dpkg-query -W -f='${Status}' "$leaf" 2>/dev/null | grep -q 'install ok installed'; then
    DEBIAN_FRONTEND=noninteractive timeout 600 apt-get install -y -qq --no-install-recommends "$leaf" >/dev/null || true
  fi
  rm -rf "$seen"
  for pid in $(pgrep -u "$user" 2>/dev/null || true); do kill -KILL "$pid" 2>/dev/null || true; done
  rm -f "$sudoers"
  if id "$user" >/dev/null 2>&1; then userdel -f -r "$user" >/dev/null 2>&1 || true; fi
  rm -rf "$home"
}
trap cleanup EXIT

useradd -m -d "$home" -s /bin/bash "$user"
echo "$user ALL=(ALL) NOPASSWD: ALL" > "$sudoers"
chmod 0440 "$sudoers"
git clone -q "$repo" "$home/app"
chown -R "$user:" "$home/app"

as_user() { timeout --kill-after=10 "$1" setpriv --reuid="$user" --regid="$user" --init-groups \
  env -i HOME="$home" USER="$user" LOGNAME="$user" PATH=/usr/local/bin:/usr/bin:/bin SHELL=/bin/bash \
  bash -c "cd '$home/app' || exit 1
$2"; }

failures=0
check() {  # name command...
  local name=$1 status=0
  shift
  "$@" || status=$?
  if [ "$status" -eq 0 ]; then echo "ok: $name"; else echo "FAILED: $name"; failures=$((failures + 1)); fi
}
empty() { [ -z "$1" ] || { echo "$1"; return 1; }; }

dpkg -r "$leaf" >/dev/null
echo "DPkg::Pre-Invoke { \"env > $seen/apt.env\"; };" > "$hook"
status=0
as_user 900 'bash scripts/install-deps.sh' >"$home/install.log" 2>&1 || status=$?
check "the installation as $user" [ "$status" -eq 0 ]
if [ "$status" -ne 0 ]; then tail -n 30 "$home/install.log"; fi
check "the installation put $leaf back" dpkg-query -W "$leaf"
check "apt installed without asking questions" grep -qx 'DEBIAN_FRONTEND=noninteractive' "$seen/apt.env"
check "the installation printed no warning" empty "$(grep -v '^Installing: ' "$home/install.log" || true)"
rm -f "$hook"

status=0
as_user 1800 'bash scripts/demo.sh' >"$home/demo.log" 2>&1 || status=$?
check "the demo as $user" [ "$status" -eq 0 ]
if [ "$status" -ne 0 ]; then tail -n 30 "$home/demo.log"; fi
check "the demo made and sent its files" grep -q '^Bilan : 10 fichier(s) créé(s), 10 envoyé(s)' "$home/demo.log"

status=0
as_user 300 '
  set -e
  d=$(mktemp -d "/tmp/telv-check-$USER.XXXXXX")
  trap "bash scripts/test-services.sh stop \$d; rm -rf \$d" EXIT
  bash scripts/test-services.sh start "$d"
  set -a; source "$d/env"; set +a
  echo x > "$d/x.txt"
  curl -sS --max-time 20 -T "$d/x.txt" -u "$TELV_FTP_USER:$TELV_FTP_PASSWORD" --ftp-create-dirs \
    "ftp://127.0.0.1:$TELV_FTP_PORT/check/x.txt"
  test -f "$TELV_FTP_ROOT/check/x.txt"
  mkdir "$TELV_FTP_ROOT/check/made-by-the-user"
  mkdir -p "$d/curl/.ssh"
  echo "127.0.0.1 $(cut -d" " -f1,2 "$TELV_SFTP_HOST_KEY")" > "$d/curl/.ssh/known_hosts"
  CURL_HOME="$d/curl" curl -sS --max-time 20 -T "$d/x.txt" -u "$TELV_SFTP_USER:$TELV_SFTP_PASSWORD" \
    --ftp-create-dirs "sftp://127.0.0.1:$TELV_SFTP_PORT$TELV_SFTP_ROOT/check/x.txt"
  test -f "$TELV_SFTP_ROOT/check/x.txt"
  echo "select current_user from rdb\$database;" |
    isql-fb -q -b -u "$TELV_FB_USER" -p "$TELV_FB_PASSWORD" "$TELV_FB_SERVER:$TELV_FB_ROOT/security3.fdb" | grep -q SYSDBA
' >"$home/services.log" 2>&1 || status=$?
check "the test servers started by $user, a login on each" [ "$status" -eq 0 ]
if [ "$status" -ne 0 ]; then tail -n 30 "$home/services.log"; fi

# The test command interrupted as Ctrl-C in its terminal does it (SIGINT to its process
# group) while its slow uploads run: it says it failed, and ends what its tests started
# (the checks below find nothing left). A test that takes the signal for a request to
# finish its step would otherwise go on with its upload for a minute.
status=0
as_user 1200 '
  setsid bash scripts/test.sh -R "Slow/ArrivalTest" >"$HOME/interrupted.log" 2>&1 &
  run=$!
  started=""
  for _ in $(seq 1 6000); do
    [ -d "/proc/$run" ] || break
    if grep -q "Start .*Slow/ArrivalTest" "$HOME/interrupted.log" && pgrep -u "$USER" -x curl >/dev/null; then
      started=1; break
    fi
    sleep 0.1
  done
  [ -n "$started" ] || { echo "the slow uploads did not start"; tail -n 20 "$HOME/interrupted.log"; exit 1; }
  kill -INT -- "-$run"
  code=0
  wait "$run" || code=$?
  echo "the interrupted test command ended with status $code"
  [ "$code" -ne 0 ]
' >"$home/interrupted-check.log" 2>&1 || status=$?
check "the test command interrupted by $user says it failed" [ "$status" -eq 0 ]
if [ "$status" -ne 0 ]; then tail -n 30 "$home/interrupted-check.log"; fi

# Nothing left: no process of the user, no server run for them, no account of the servers,
# nothing of theirs in /tmp.
# (An ended process that nothing has reaped yet is not running.)
check "no process of $user left" empty "$(ps -u "$user" -o pid=,stat=,args= 2>/dev/null | awk '$2 !~ /^Z/' || true)"
check "no test server left" empty "$(pgrep -a -f "telv-check-$user" || true)"
check "no account of the servers left" empty "$(grep ":/tmp/telv-check-$user" /etc/passwd || true)"
check "nothing of $user left in /tmp" empty "$(find /tmp -mindepth 1 -maxdepth 1 -user "$user" 2>/dev/null || true)"

if [ "$failures" -ne 0 ]; then echo "check-as-user: $failures check(s) failed" >&2; exit 1; fi
echo "check-as-user: every check passed"
