#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: the plain build (every warning an error, the
# format and clang-tidy checked), then again under
# AddressSanitizer with UndefinedBehaviorSanitizer, the threaded tests under ThreadSanitizer,
# and each fuzz target for a bounded time. `--quick` runs the plain build only.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
quick=0
[ "${1:-}" = "--quick" ] && quick=1

bash "$repo/scripts/setup.sh" --tests
jobs="$(nproc)"

run_suite() {  # build folder, extra ctest arguments...
  local build="$1"
  shift
  ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
}

echo "== plain build"
bash "$repo/scripts/build.sh" "$repo/build-tests" -DTALVENIR_BUILD_TESTS=ON -DTALVENIR_BUILD_BENCHMARKS=ON \
  -DTALVENIR_WERROR=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
bash "$repo/scripts/check_style.sh" "$repo/build-tests"
run_suite "$repo/build-tests"
echo "== benchmark smoke run (measures, asserts nothing about time)"
"$repo/build-tests/bench/talvenir-bench" --smallest
[ "$quick" -eq 1 ] && exit 0

supp="$repo/tests/sanitizers"
echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
asan_flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
# GCC 12 warns of maybe-uninitialized values inside <regex> when sanitizing; the plain build stays warning-free.
bash "$repo/scripts/build.sh" "$repo/build-asan" -DTALVENIR_BUILD_TESTS=ON -DTALVENIR_WERROR=ON \
  -DCMAKE_CXX_FLAGS="$asan_flags -Wno-maybe-uninitialized" -DCMAKE_EXE_LINKER_FLAGS="$asan_flags"
ASAN_OPTIONS="abort_on_error=1:detect_leaks=1" \
LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  run_suite "$repo/build-asan"

echo "== ThreadSanitizer (tests with threads)"
tsan_flags="-fsanitize=thread -fno-omit-frame-pointer"
bash "$repo/scripts/build.sh" "$repo/build-tsan" -DTALVENIR_BUILD_TESTS=ON -DTALVENIR_WERROR=ON \
  -DCMAKE_CXX_FLAGS="$tsan_flags" -DCMAKE_EXE_LINKER_FLAGS="$tsan_flags"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp" \
  run_suite "$repo/build-tsan" -L threads

echo "== fuzz targets"
bash "$repo/scripts/fuzz.sh" 30
