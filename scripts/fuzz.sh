#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number of seconds
# (default 30) from its corpus under tests/fuzz/corpus. A crash fails the run.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-30}"
build="$repo/build-fuzz"
CXX=clang++ cmake -S "$repo/tests/fuzz" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$build" -j "$(nproc)"
for target in cut_text body_writer long_text_answer create_token_answer subtitles settings_file; do
  work="$(mktemp -d)"
  cp "$repo/tests/fuzz/corpus/$target/"* "$work/"
  echo "fuzzing $target for ${seconds}s"
  if (cd "$build" && "./fuzz_$target" -max_total_time="$seconds" -max_len=1048576 "$work" > "$work.log" 2>&1); then
    tail -n 1 "$work.log"
  else
    cat "$work.log" >&2
    echo "fuzz_$target found a crash" >&2
    exit 1
  fi
  rm -rf "$work" "$work.log"
done
