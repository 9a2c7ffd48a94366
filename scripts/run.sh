#!/usr/bin/env bash
# Sets up, builds and starts Talvenir. Its files (日志.log, voice_data.json, audioFiles/) go into
# the working folder: $TALVENIR_HOME, or run/ in this repository.
#
#   run.sh                   the window; without a display it says so and shows the command line
#   run.sh compose ARGS...   the command line (talvenir compose ARGS...), no window
#   run.sh --local [...]     the same against the project's stand-in of the speech service on this
#                            machine, which speaks with espeak-ng: no account, no internet. Without
#                            a display and without ARGS it composes a short sample text.
#
# The local build goes into build-local/, its working folder is $TALVENIR_HOME or run-local/, and
# the stand-in listens on 127.0.0.1 from port 8443 up ($TALVENIR_LOCAL_PORT to choose another)
# until the program ends. The build's output is kept in build.log in the build folder.
# The script's own messages go to standard error: standard output is the program's alone, so that
# `run.sh --local compose --json … | jq` reads nothing else.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

local_run=0
if [ "${1:-}" = "--local" ]; then
  local_run=1
  shift
fi
command_line=0
[ "${1:-}" = "compose" ] && command_line=1

has_display() { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }

if [ "$local_run" -eq 0 ] && [ "$command_line" -eq 0 ] && ! has_display; then
  cat >&2 <<'EOF'
没有图形显示（DISPLAY 和 WAYLAND_DISPLAY 都未设置），无法打开窗口。
可以不用窗口，在命令行中合成，例如：
  TALVENIR_APPKEY=<appkey> TALVENIR_TOKEN=<token> bash scripts/run.sh compose --text "今天天气很好。"
  bash scripts/run.sh compose <文本文件>...      （appkey 和 token 取自上次的设置）
或者不用账号，用本机的模拟服务试一试：
  bash scripts/run.sh --local
EOF
  exit 1
fi

echo "安装依赖…" >&2
if [ "$local_run" -eq 1 ]; then
  bash "$repo/scripts/setup.sh" --local > /dev/null
else
  bash "$repo/scripts/setup.sh" > /dev/null
fi

# Configures and builds the folder $1 with the cmake arguments that follow, quietly; on failure
# names the log and shows its end.
build() {
  local folder="$1"
  shift
  mkdir -p "$folder"
  echo "构建（首次约一分钟）…" >&2
  if ! { cmake -S "$repo" -B "$folder" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" &&
         cmake --build "$folder" -j "$(nproc)"; } > "$folder/build.log" 2>&1; then
    tail -n 20 "$folder/build.log" >&2
    echo "构建失败，完整输出在 $folder/build.log" >&2
    exit 1
  fi
}

# Runs the program in its working folder $1: the command line when asked for, else the window.
start_program() {
  local home="$1" program="$2"
  shift 2
  mkdir -p "$home"
  if [ "$command_line" -eq 1 ]; then
    "$program" --workdir "$home" "$@"
    return
  fi
  echo "启动…" >&2
  (cd "$home" && "$program" "$@")
}

if [ "$local_run" -eq 0 ]; then
  build "$repo/build" -DTALVENIR_BUILD_TESTS=OFF
  start_program "${TALVENIR_HOME:-$repo/run}" "$repo/build/src/app/talvenir" "$@"
  exit
fi

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

port="${TALVENIR_LOCAL_PORT:-}"
if [ -z "$port" ]; then
  port=8443
  while port_in_use "$port"; do
    port=$((port + 1))
    [ "$port" -lt 8463 ] || { echo "8443 到 8462 之间没有空闲端口；请用 TALVENIR_LOCAL_PORT 指定一个。" >&2; exit 1; }
  done
elif port_in_use "$port"; then
  echo "127.0.0.1 的端口 $port 已被占用；请用 TALVENIR_LOCAL_PORT 指定一个空闲端口。" >&2
  exit 1
fi

home="${TALVENIR_HOME:-$repo/run-local}"
build_folder="$repo/build-local"
pki="$home/standin-pki"
mkdir -p "$home"

# The program and the stand-in, without the tests. The address and the CA are compiled into the program.
build "$build_folder" -DTALVENIR_BUILD_TESTS=OFF -DTALVENIR_BUILD_STANDIN=ON \
  -DTALVENIR_GATEWAY_HOST="127.0.0.1:$port" -DTALVENIR_META_HOST="127.0.0.1:$port" \
  -DTALVENIR_PROBE_URL="https://127.0.0.1:$port/" \
  -DTALVENIR_LOCAL_CA_FILE="$pki/ca.pem"

# The stand-in makes its CA and server certificate in $pki on its first start and keeps them.
"$build_folder/tools/standin/talvenir-standin" --port "$port" --dir "$pki" >"$home/standin.log" 2>&1 &
standin=$!
started=""  # marks when the sample composition began
stop_standin() {
  kill "$standin" 2>/dev/null
  wait "$standin" 2>/dev/null || true
  [ -z "$started" ] || rm -f "$started"
}
trap stop_standin EXIT
trap 'exit 130' INT TERM HUP
for _ in $(seq 100); do
  port_in_use "$port" && break
  kill -0 "$standin" 2>/dev/null || { cat "$home/standin.log" >&2; exit 1; }
  sleep 0.1
done
port_in_use "$port" || { echo "模拟服务没有在端口 $port 上启动。" >&2; exit 1; }
echo "本机的模拟服务在 127.0.0.1:$port 上（日志：$home/standin.log）。" >&2

# The demo account that the stand-in knows, filled in for the first local run; a later run
# keeps the settings of the last composition. Readable by the owner only, like the program's own.
if [ ! -e "$home/voice_data.json" ]; then
  (
    umask 077
    printf '{\n    "appkey": "demo-appkey",\n    "token": "demo-token",\n    "speech_rate": -100,\n    "volume": 100,\n    "format": "mp3",\n    "voice": "小云"\n}' >"$home/voice_data.json"
  )
fi

program="$build_folder/src/app/talvenir"
if [ "$command_line" -eq 1 ] || has_display; then
  start_program "$home" "$program" "$@"
  exit
fi

# No window to show: the program's main job on the command line, with the sample text.
echo "没有图形显示，改用命令行合成示例文本 scripts/sample.txt…" >&2
command_line=1
started="$(mktemp)"
TALVENIR_APPKEY=demo-appkey TALVENIR_TOKEN=demo-token start_program "$home" "$program" compose "$repo/scripts/sample.txt"
echo "音频已保存：" >&2
find "$home/audioFiles" -type f -newer "$started" -printf '  %p\n' | sort >&2
