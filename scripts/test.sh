#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
BUILD=${BUILD:-build}
cmake -S . -B "$BUILD" -G Ninja -DVELL_BUILD_TESTS=ON ${VELL_CMAKE_ARGS:-}
cmake --build "$BUILD" -j"$(nproc)"
# Slow cases carry the label "slow" and stay out of the default run.
ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)" -LE slow
