#!/usr/bin/env bash
# Pictures of the main window's three tabs, of the FTP configuration dialog (opened, and the
# result of "Tester" against a local FTP server), of the régime, division and scheduler help
# dialogs and of the history after failed uploads, taken at 1024x768 on a virtual X display
# (Xvfb) over a copy of the demo database, into docs/screenshots/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/install-deps.sh
# The demo database, with a day of files already made and sent (history, log).
[ -f demo-run/demo.fdb ] || bash scripts/demo.sh >/dev/null
TELV_BUILD_TARGET=telv_screenshots bash scripts/build.sh
BUILD_DIR=${TELV_BUILD_DIR:-build}
export TELV_REGISTRY_DIR="$root/demo-run/settings"
display=:$(( 90 + RANDOM % 50 ))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
copy=$(mktemp -d /tmp/telv-shots.XXXXXX)
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
trap 'kill $xvfb 2>/dev/null || true; $SUDO bash "$root/scripts/services/ftp.sh" stop "$copy" >/dev/null 2>&1 || true; $SUDO rm -rf "$copy"' EXIT
# The FTP server "Tester" reaches, with the demo's folders and a day of files in them.
: > "$copy/env"
$SUDO bash scripts/services/ftp.sh start "$copy"
# shellcheck disable=SC1091
set -a; source "$copy/env"; set +a
for side in region editeur; do
  $SUDO mkdir -p "$TELV_FTP_ROOT/$side/REPAS" "$TELV_FTP_ROOT/$side/ELEVES"
  for name in REC_REPASPRIS_0750001A_20261214_12.csv REC_REPASPRIS_0750001A_20261215_13.csv; do
    printf 'x\r\n' | $SUDO tee "$TELV_FTP_ROOT/$side/REPAS/$name" >/dev/null
  done
done
# The pictures' runs (order counters, history rows, the emptied upload table) stay in the copy.
cp "$root/demo-run/demo.fdb" "$copy/demo.fdb"
for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
# The pictures show the folders of a school's installed program, not those of the machine
# that takes them: files and log in ~/TELV of a user "cuisine", as the package sets it up.
# Where a private mount of /home is allowed, that home is /home/cuisine (only this process
# sees it); elsewhere a folder of the copy stands for it.
sed 's|^ExportFolder=.*|ExportFolder=~/TELV|' config/TELVExport.conf > "$copy/TELVExport.conf"
shots=(env DISPLAY="$display" QT_QPA_PLATFORM=xcb TELV_DEPLOYMENT_FILE="$copy/TELVExport.conf"
       XDG_RUNTIME_DIR="$copy/runtime" "$root/$BUILD_DIR/tests/telv_screenshots" "$copy/demo.fdb"
       "$root/docs/screenshots")
mkdir -m 0700 "$copy/runtime"
cd "$copy"
if $SUDO unshare --mount --propagation private true 2>/dev/null; then
  # shellcheck disable=SC2016
  $SUDO unshare --mount --propagation private sh -c \
    'mount -t tmpfs -o size=64m tmpfs /home && mkdir /home/cuisine && chown "$1" /home/cuisine && shift &&
     exec setpriv --reuid="$(stat -c %u "$0")" --regid="$(stat -c %g "$0")" --init-groups env HOME=/home/cuisine "$@"' \
    "$copy/runtime" "$(id -u)" "${shots[@]}"
else
  mkdir -p "$copy/home/cuisine"
  HOME="$copy/home/cuisine" "${shots[@]}"
fi
