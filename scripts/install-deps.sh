#!/usr/bin/env bash
# Installs every Debian package that the build, the program and the tests need.
# Idempotent: nothing is downloaded when everything is already there.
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
  # test services and tools
  firebird3.0-server vsftpd openssh-server openssh-client unrtf procps xvfb xauth strace man-db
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
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
# The server packages try to start their daemons; the tests start their own on private ports.
for svc in vsftpd ssh firebird3.0; do
  $SUDO service "$svc" stop >/dev/null 2>&1 || true
done
