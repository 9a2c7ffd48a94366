#!/usr/bin/env bash
# scripts/run.sh --local compose --json: its own messages go to standard error, so that standard
# output is the program's JSON alone. The build tools, the stand-in and the program are stand-ins
# on a PATH of their own: the stand-in only listens, the program prints one JSON line.
set -uo pipefail
scripts="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/repo/scripts" "$work/bin"
cp "$scripts/run.sh" "$scripts/setup.sh" "$scripts/sample.txt" "$work/repo/scripts/"

printf '#!/bin/bash\necho "install ok installed"\n' > "$work/bin/dpkg-query"
cat > "$work/bin/cmake" <<'STUB'
#!/bin/bash
# "cmake --build FOLDER": the two programs the script starts.
[ "$1" = "--build" ] || exit 0
mkdir -p "$2/tools/standin" "$2/src/app"
cat > "$2/tools/standin/talvenir-standin" <<'PROGRAM'
#!/bin/bash
exec python3 -c 'import socket,sys,time
s=socket.socket(); s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)
s.bind(("127.0.0.1",int(sys.argv[1]))); s.listen(8)
while True: s.accept()' "$2"
PROGRAM
printf '#!/bin/bash\necho "进度" >&2\necho "{\\"file\\": \\"audioFiles/你好.mp3\\"}"\n' > "$2/src/app/talvenir"
chmod +x "$2/tools/standin/talvenir-standin" "$2/src/app/talvenir"
STUB
chmod +x "$work/bin/"*

PATH="$work/bin:$PATH" TALVENIR_HOME="$work/home" \
  bash "$work/repo/scripts/run.sh" --local compose --json --text 你好。 > "$work/stdout" 2> "$work/stderr"
status=$?

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
[ "$status" -eq 0 ] || fail "exit status $status"
python3 -m json.tool < "$work/stdout" > /dev/null || fail "standard output is not one JSON value"
for message in "安装依赖" "构建" "本机的模拟服务在 127.0.0.1:" "进度"; do
  grep -qF -- "$message" "$work/stderr" || fail "standard error lacks '$message'"
done
if [ "$failures" -gt 0 ]; then
  echo "--- stdout" >&2; cat "$work/stdout" >&2
  echo "--- stderr" >&2; cat "$work/stderr" >&2
fi
exit $((failures > 0))
