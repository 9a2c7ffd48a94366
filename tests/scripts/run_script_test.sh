#!/usr/bin/env bash
# scripts/run.sh without a display and without --local: it says so and shows the command line at
# once, exit 1, before installing or building anything (cmake and apt-get are not even on PATH).
set -uo pipefail
run="$1"
bin="$(mktemp -d)"
trap 'rm -rf "$bin"' EXIT
for tool in bash dirname cat; do ln -s "$(command -v "$tool")" "$bin/$tool"; done

message="$(env -u DISPLAY -u WAYLAND_DISPLAY PATH="$bin" bash "$run" 2>&1)"
status=$?
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
[ "$status" -eq 1 ] || fail "exit status $status"
for expected in "没有图形显示" "bash scripts/run.sh compose --text" "bash scripts/run.sh --local"; do
  grep -qF -- "$expected" <<< "$message" || fail "the message lacks '$expected'"
done
[ "$failures" -eq 0 ] || echo "$message" >&2
exit $((failures > 0))
