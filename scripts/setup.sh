#!/usr/bin/env bash
# Installs the Debian packages Talvenir needs. By default only those for building and running the
# program; --local adds the local stand-in of the speech service (scripts/run.sh --local), --tests
# everything the test suite needs (scripts/test.sh). Safe to run again: only missing ones are installed.
# Without root and without sudo it prints the apt-get line an administrator has to run, and fails.
set -euo pipefail

run_packages=(
  build-essential cmake pkg-config ca-certificates
  qtbase5-dev libqt5svg5
  qtmultimedia5-dev libqt5multimedia5-plugins gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  libcurl4-openssl-dev libssl-dev uuid-dev
  nlohmann-json3-dev libspdlog-dev libfmt-dev
  libmpg123-dev libsndfile1-dev qtkeychain-qt5-dev
  libexpected-dev libutfcpp-dev
  fonts-font-awesome fonts-wqy-microhei
  qttranslations5-l10n
)
standin_packages=(
  libcpp-httplib-dev openssl
  libespeak-ng-dev espeak-ng-data libmp3lame-dev
)
test_packages=(
  clang libclang-rt-14-dev clang-format clang-tidy
  libgtest-dev
  sox libsox-fmt-mp3 mpg123
  xvfb xauth
  gnome-keyring dbus dbus-x11
  desktop-file-utils appstream python3
)

packages=("${run_packages[@]}")
case "${1:-}" in
  "") ;;
  --local) packages+=("${standin_packages[@]}") ;;
  --tests) packages+=("${standin_packages[@]}" "${test_packages[@]}") ;;
  *) echo "用法：setup.sh [--local | --tests]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0

install_line="apt-get install -y --no-install-recommends ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo > /dev/null; then
    echo "缺少 ${#missing[@]} 个 Debian 软件包，安装需要 root 权限。请管理员以 root 身份运行：" >&2
    echo "$install_line" >&2
    exit 1
  fi
  as_root=(sudo)
fi
"${as_root[@]}" apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
