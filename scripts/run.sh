#!/usr/bin/env bash
# Sets up, builds and starts Talvenir. Its files (日志.log, voice_data.json, audioFiles/) go into
# the working folder: $TALVENIR_HOME, or run/ in this repository.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$repo/scripts/setup.sh"
bash "$repo/scripts/build.sh" "$repo/build" -DTALVENIR_BUILD_TESTS=OFF

home="${TALVENIR_HOME:-$repo/run}"
mkdir -p "$home"
ln -sfn "$repo/assets" "$home/assets"
cd "$home"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found; starting Talvenir on a virtual X display (xvfb-run)." >&2
  exec xvfb-run -a "$repo/build/src/app/talvenir" "$@"
fi
exec "$repo/build/src/app/talvenir" "$@"
