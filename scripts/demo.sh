#!/usr/bin/env bash
# The demo command: installs what is missing, builds the program, creates a demo catering
# database (an embedded Firebird file) and the settings file CalvoroCSv2.ini beside the
# program, starts an FTP server on a loopback port and records it as the upload destination
# (the region's and the maker's), then runs the program's daily job unattended,
# "eleves repas", as a scheduler would. It shows the files produced, the files the server
# received and the program's log.
#   bash scripts/demo.sh            the unattended job
#   bash scripts/demo.sh --fresh    recreate the demo database first
#   bash scripts/demo.sh --window   open the window on the demo database instead, with the
#                                   same FTP server as its destination while it is open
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
# The demo keeps its per-user settings (option boxes, SFTP known hosts) in its own folder.
export TELV_REGISTRY_DIR="$demo_dir/settings"

window=0
for arg in "$@"; do
  case "$arg" in
    --fresh) rm -f "$db" ;;
    --window) window=1 ;;
    *) echo "unknown option: $arg" >&2; exit 2 ;;
  esac
done

# Whatever the demo started or left half made goes when it ends, however it ends.
work=""
state=""
ftp_pid=""
partial_db=""
cleanup() {
  if [ -n "$ftp_pid" ]; then
    kill "$ftp_pid" 2>/dev/null || true
    wait "$ftp_pid" 2>/dev/null || true
  fi
  if [ -n "$partial_db" ]; then rm -f "$partial_db"; fi
  if [ -n "$work" ]; then rm -rf "$work"; fi
  if [ -n "$state" ]; then rm -rf "$state"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# The embedded engine keeps its lock files in /tmp/firebird, which the Firebird packages
# make for root and their own account only: another user takes a folder of their own,
# the one the program itself takes.
if [ "$(id -u)" -ne 0 ] && [ -z "${FIREBIRD_LOCK:-}" ] && ! { [ -w /tmp/firebird ] && [ -x /tmp/firebird ]; }; then
  export FIREBIRD_LOCK="${XDG_CACHE_HOME:-$HOME/.cache}/telv-export/firebird"
  mkdir -p "$FIREBIRD_LOCK"
fi

if [ ! -f "$db" ]; then
  echo "Creating the demo database $db"
  work=$(mktemp -d)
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
  # A database left half made by a failure would pass for a finished one next time.
  partial_db=$db
  isql-fb -q -bail -i "$work/create.sql"
  partial_db=""
  rm -rf "$work"
  work=""
fi

# The catering product's settings file, beside the program.
ini="$program_dir/CalvoroCSv2.ini"
if [ ! -f "$ini" ] || ! grep -q "^BaseName=$db" "$ini"; then
  printf '[General]\r\nBaseName=%s\r\nUserName=SYSDBA\r\n' "$db" > "$ini"
fi
echo "Program: $program_dir/TELVExport"
echo "Settings file: $ini"

# A local FTP server stands for the region's and the maker's servers. It runs as the user
# who runs the demo, with an account of its own (no system account) and a random password.
source scripts/services/lib.sh
state=$(mktemp -d /tmp/telv-demo.XXXXXX)
TELV_FTP_ROOT="$state/ftp"
TELV_FTP_USER=demo
TELV_FTP_PASSWORD="demo-$(head -c 6 /dev/urandom | od -An -tx1 | tr -d ' \n')"
TELV_FTP_PORT=$(free_port 2121)
mkdir -p "$TELV_FTP_ROOT"
DEMO_FTP_USER=$TELV_FTP_USER DEMO_FTP_PASSWORD=$TELV_FTP_PASSWORD /usr/bin/python3 -c '
import os, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
accounts = DummyAuthorizer()
accounts.add_user(os.environ["DEMO_FTP_USER"], os.environ["DEMO_FTP_PASSWORD"], sys.argv[1], perm="elradfmwMT")
FTPHandler.authorizer = accounts
FTPServer(("127.0.0.1", int(sys.argv[2])), FTPHandler).serve_forever()
' "$TELV_FTP_ROOT" "$TELV_FTP_PORT" </dev/null >"$state/ftp.log" 2>&1 &
ftp_pid=$!
if ! wait_port "$TELV_FTP_PORT" 100; then
  echo "The demo's FTP server did not start:" >&2
  cat "$state/ftp.log" >&2
  exit 1
fi
echo "FTP server on 127.0.0.1:$TELV_FTP_PORT, files land in $TELV_FTP_ROOT"
# Qt makes /tmp/runtime-<user> when a session gives no runtime folder: the demo has its own.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR="$state/runtime"
  mkdir -m 0700 "$XDG_RUNTIME_DIR"
fi
cat > "$state/destinations.sql" <<SQL
set term ^ ;
execute block as
begin
  if (not exists(select 1 from rdb\$relation_fields where rdb\$relation_name = 'TELV_FTP_CONFIG' and rdb\$field_name = 'HBZ')) then
    execute statement 'alter table TELV_FTP_CONFIG add hbz t_bool';
  if (not exists(select 1 from rdb\$relation_fields where rdb\$relation_name = 'TELV_FTP_CONFIG' and rdb\$field_name = 'NOTACTIF')) then
    execute statement 'alter table TELV_FTP_CONFIG add notactif t_bool';
  if (not exists(select 1 from rdb\$relation_fields where rdb\$relation_name = 'TELV_FTP_CONFIG' and rdb\$field_name = 'REMOTEDIRREPASCONV')) then
    execute statement 'alter table TELV_FTP_CONFIG add RemoteDirRepasConv varchar(250)';
end^
set term ; ^
commit;
delete from TELV_FTP_CONFIG;
insert into TELV_FTP_CONFIG (UAIETAB, HOST, "USER", PASS, PORT, REMOTEDIRREPAS, REMOTEDIRELEVES, SFTP, NOTACTIF, HBZ,
  REMOTEDIRREPASCONV, REMOTEDIRREPASRES, REMOTEDIRPASSBORNE)
  values ('REGION', '127.0.0.1', '$TELV_FTP_USER', '$TELV_FTP_PASSWORD', $TELV_FTP_PORT, 'region/REPAS', 'region/ELEVES',
          0, 0, 0, 'region/REPAS_CONV', 'region/REPAS_RES', 'region/PASS_BORNE');
insert into TELV_FTP_CONFIG (UAIETAB, HOST, "USER", PASS, PORT, REMOTEDIRREPAS, REMOTEDIRELEVES, SFTP, NOTACTIF, HBZ,
  REMOTEDIRREPASCONV, REMOTEDIRREPASRES, REMOTEDIRPASSBORNE)
  values ('EDITEUR', '127.0.0.1', '$TELV_FTP_USER', '$TELV_FTP_PASSWORD', $TELV_FTP_PORT, 'editeur/REPAS', 'editeur/ELEVES',
          0, 0, 1, 'editeur/REPAS_CONV', 'editeur/REPAS_RES', 'editeur/PASS_BORNE');
commit;
SQL
isql-fb -q -bail -user SYSDBA "$db" -i "$state/destinations.sql"

if [ "$window" = 1 ]; then
  # The same server as the unattended job: the window's exports reach it while it is open.
  echo "Opening the window. Its exports go to the FTP server 127.0.0.1:$TELV_FTP_PORT" \
       "(user $TELV_FTP_USER): files land in $TELV_FTP_ROOT/region and $TELV_FTP_ROOT/editeur."
  echo "The server stops when the window is closed."
  status=0
  "$program_dir/TELVExport" || status=$?
  echo
  echo "==== Files received by the FTP server"
  (cd "$TELV_FTP_ROOT" && find . -type f | sort)
  exit "$status"
fi

# The program writes beside itself when its folder's path names TELV, else in its TELV
# folder.
export_dir="$program_dir/TELV"
case "${program_dir^^}" in *TELV*) export_dir="$program_dir" ;; esac
log_dir="$export_dir/log"
started=$(date +%s)
echo "Running: TELVExport eleves repas (unattended)"
# Without a display the program uses the offscreen platform by itself. It ends by itself;
# the bound only guards the demo.
status=0
timeout 600 "$program_dir/TELVExport" eleves repas || status=$?
echo "The program ended with status $status after $(( $(date +%s) - started )) s"

echo
echo "==== Files produced (in $export_dir)"
find "$export_dir" -name '*.csv' -newermt "@$started" | sort
echo
echo "==== Files received by the FTP server"
(cd "$TELV_FTP_ROOT" && find . -type f | sort)
latest=$(ls -t "$log_dir"/DUDADEZIVE_*.log 2>/dev/null | grep -v '\.copy\.' | head -n 1 || true)
if [ -n "$latest" ]; then
  echo
  echo "==== Log $latest"
  # The log's lines end in CR LF: its empty lines hold a lone CR.
  iconv -f WINDOWS-1252 -t UTF-8 "$latest" | tr -d '\r' | grep -v '^ *[0-9]* *[0-9]* *[0-9]* ' | grep -v '^$' || true
fi
exit "$status"
