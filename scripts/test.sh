#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$repo/scripts/setup.sh"
bash "$repo/scripts/build.sh" "$repo/build-tests" -DTALVENIR_BUILD_TESTS=ON
ctest --test-dir "$repo/build-tests" --output-on-failure -j "$(nproc)"
