#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Quorvel need.
# Idempotent: only missing packages are installed.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ make pkg-config clang-format
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libsqlite3-dev qtkeychain-qt6-dev
  zlib1g-dev libbz2-dev libjpeg-dev libssl-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  zip unzip p7zip-full libarchive-tools python3 openssl unrtf
  tzdata
  dbus-daemon gnome-keyring
  xvfb xauth x11-utils openbox
  xdg-utils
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
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
