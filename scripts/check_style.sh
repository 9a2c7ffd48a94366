#!/usr/bin/env bash
# The code's habits, checked: every C++ file as .clang-format writes it, and the .clang-tidy checks
# clean over src/ and tools/. $1 is a build folder configured with CMAKE_EXPORT_COMPILE_COMMANDS=ON.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:?用法：check_style.sh <构建目录>}"
cd "$repo"

echo "== clang-format"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

echo "== clang-tidy"
run-clang-tidy -p "$build" -quiet -extra-arg=-Wno-unknown-warning-option -j "$(nproc)" "$repo/src/" "$repo/tools/" > "$build/clang-tidy.log" 2>&1 || {
  grep -E 'warning:|error:' "$build/clang-tidy.log" | sort -u >&2
  echo "clang-tidy 有发现，完整输出在 $build/clang-tidy.log" >&2
  exit 1
}
