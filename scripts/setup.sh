#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Talvenir needs.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ca-certificates openssl
  clang libclang-rt-14-dev
  qtbase5-dev libqt5svg5
  libcurl4-openssl-dev libssl-dev
  nlohmann-json3-dev libspdlog-dev libfmt-dev
  fonts-font-awesome fonts-wqy-microhei
  libcpp-httplib-dev
  libespeak-ng-dev espeak-ng-data libmp3lame-dev
  libgtest-dev sox libsox-fmt-mp3
  xvfb xauth
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
