#!/usr/bin/env bash
# Sets up, builds and starts Talvenir. Its files (日志.log, voice_data.json, audioFiles/) go into
# the working folder: $TALVENIR_HOME, or run/ in this repository.
#
# With --local it runs against the project's stand-in of the speech service on this machine
# instead, which speaks with espeak-ng: no account and no internet needed. That build goes into
# build-local/, its working folder is $TALVENIR_HOME or run-local/, and the stand-in listens on
# 127.0.0.1 from port 8443 up ($TALVENIR_LOCAL_PORT to choose another) until the window closes.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

local_run=0
if [ "${1:-}" = "--local" ]; then
  local_run=1
  shift
fi

if [ "$local_run" -eq 1 ]; then
  bash "$repo/scripts/setup.sh" --local
else
  bash "$repo/scripts/setup.sh"
fi

# Runs the program from its working folder $1, on a virtual display if there is no other.
start_program() {
  local home="$1" program="$2"
  shift 2
  mkdir -p "$home"
  cd "$home"
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found; starting Talvenir on a virtual X display (xvfb-run)." >&2
    xvfb-run -a "$program" "$@"
  else
    "$program" "$@"
  fi
}

if [ "$local_run" -eq 0 ]; then
  bash "$repo/scripts/build.sh" "$repo/build" -DTALVENIR_BUILD_TESTS=OFF
  start_program "${TALVENIR_HOME:-$repo/run}" "$repo/build/src/app/talvenir" "$@"
  exit
fi

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

port="${TALVENIR_LOCAL_PORT:-}"
if [ -z "$port" ]; then
  port=8443
  while port_in_use "$port"; do
    port=$((port + 1))
    [ "$port" -lt 8463 ] || { echo "No free port from 8443 to 8462; set TALVENIR_LOCAL_PORT." >&2; exit 1; }
  done
elif port_in_use "$port"; then
  echo "Port $port on 127.0.0.1 is in use; set TALVENIR_LOCAL_PORT to a free one." >&2
  exit 1
fi

home="${TALVENIR_HOME:-$repo/run-local}"
build="$repo/build-local"
pki="$home/standin-pki"
mkdir -p "$home"

# The program and the stand-in, without the tests. The address and the CA are compiled into the program.
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVENIR_BUILD_TESTS=OFF -DTALVENIR_BUILD_STANDIN=ON \
  -DTALVENIR_GATEWAY_HOST="127.0.0.1:$port" -DTALVENIR_PROBE_URL="https://127.0.0.1:$port/" \
  -DTALVENIR_LOCAL_CA_FILE="$pki/ca.pem"
cmake --build "$build" -j "$(nproc)" --target talvenir talvenir-standin

# The stand-in makes its CA and server certificate in $pki on its first start and keeps them.
"$build/tools/standin/talvenir-standin" --port "$port" --dir "$pki" >"$home/standin.log" 2>&1 &
standin=$!
trap 'kill "$standin" 2>/dev/null; wait "$standin" 2>/dev/null || true' EXIT
trap 'exit 130' INT TERM HUP
for _ in $(seq 100); do
  port_in_use "$port" && break
  kill -0 "$standin" 2>/dev/null || { cat "$home/standin.log" >&2; exit 1; }
  sleep 0.1
done
port_in_use "$port" || { echo "The stand-in did not start listening on port $port." >&2; exit 1; }
echo "Stand-in of the speech service on 127.0.0.1:$port (log: $home/standin.log)." >&2

# The demo account that the stand-in knows, filled in for the first local run; a later run
# keeps the settings of the last composition. Readable by the owner only, like the program's own.
if [ ! -e "$home/voice_data.json" ]; then
  (
    umask 077
    printf '{\n    "appkey": "demo-appkey",\n    "token": "demo-token",\n    "speech_rate": -100,\n    "volume": 100,\n    "format": "mp3",\n    "voice": "小云"\n}' >"$home/voice_data.json"
  )
fi

start_program "$home" "$build/src/app/talvenir" "$@"
