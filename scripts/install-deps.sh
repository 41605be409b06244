#!/usr/bin/env bash
# Installs every Debian package that the build, the program and the tests need.
# Idempotent: nothing is downloaded when everything is already there.
# The server packages among them (the tests' FTP, SSH and Firebird servers) are installed
# without starting their system services, which are then disabled: the demo and the tests
# start servers of their own on loopback ports, and nothing stays listening. A server
# package that was already installed keeps its state.
set -euo pipefail

PACKAGES=(
  # build
  cmake g++ make pkg-config ccache
  qt6-base-dev qt6-base-dev-tools libgl-dev
  firebird-dev libfbclient2
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # the program at run time
  libqt6widgets6 libqt6printsupport6 libqt6network6 qt6-qpa-plugins qt6-translations-l10n curl
  firebird3.0-server-core firebird3.0-utils
  # the Debian package: dependencies of its program (dpkg-shlibdeps) and its checks (lintian,
  # systemd-analyze for its units)
  dpkg-dev lintian systemd
  # the demo's FTP server
  python3-pyftpdlib
  # test services and tools
  firebird3.0-server vsftpd openssh-server openssh-client unrtf procps xvfb xauth strace man-db
)
# Server packages and the system services they bring.
declare -A SERVICES=(
  [firebird3.0-server]="firebird3.0"
  [vsftpd]="vsftpd"
  [openssh-server]="ssh ssh.socket"
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
# No question asked, no warning of debconf about a missing apt-utils. sudo starts its
# commands in an environment of its own: the variables go on apt-get's command line.
APT=(env DEBIAN_FRONTEND=noninteractive DEBCONF_NOWARNINGS=yes apt-get)

# While the packages install, a policy tells their scripts not to start any service
# (an exit status of 101 means "action forbidden"). A policy already in place is kept.
# Ours is removed at the end and, should this script be killed first, forbids nothing
# once this script's process is gone.
policy=/usr/sbin/policy-rc.d
own_policy=0
remove_policy() {
  if [ "$own_policy" = 1 ]; then $SUDO rm -f "$policy"; fi
}
trap remove_policy EXIT
if ! $SUDO test -e "$policy"; then
  printf '#!/bin/sh\n# Written by the TELV export tool installation step, removed when it ends.\n[ -d /proc/%s ] && exit 101\nexit 0\n' "$$" |
    $SUDO tee "$policy" >/dev/null
  $SUDO chmod 0755 "$policy"
  own_policy=1
fi

$SUDO "${APT[@]}" update -qq
$SUDO "${APT[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

# The services of the server packages installed now: disabled at boot, under systemd and
# under System V init alike, and stopped where a policy of the machine's own may have let
# them start.
for p in "${missing[@]}"; do
  for svc in ${SERVICES[$p]:-}; do
    if [ "$own_policy" = 0 ]; then
      if [ -d /run/systemd/system ]; then
        $SUDO systemctl stop "$svc" >/dev/null 2>&1 || true
      elif [ "${svc%.socket}" = "$svc" ]; then
        $SUDO service "$svc" stop >/dev/null 2>&1 || true
      fi
    fi
    if command -v systemctl >/dev/null 2>&1; then
      $SUDO systemctl disable --quiet "$svc" >/dev/null 2>&1 || true
    fi
    if [ "${svc%.socket}" = "$svc" ] && [ -e "/etc/init.d/$svc" ]; then
      $SUDO update-rc.d "$svc" disable >/dev/null 2>&1 || true
    fi
  done
done
