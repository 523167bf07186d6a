#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the test suite.
#
#   scripts/test.sh           the whole suite (without the tests labelled "slow")
#   scripts/test.sh --tsan    the tests labelled "threaded", built with ThreadSanitizer in their
#                             own folder (build-tsan; suppressions in tests/tsan.supp)
set -euo pipefail
cd "$(dirname "$0")/.."
tsan=0
case "${1:-}" in
  "") ;;
  --tsan) tsan=1 ;;
  *) echo "usage: $0 [--tsan]" >&2; exit 2 ;;
esac
./scripts/deps.sh
launcher=
if command -v ccache >/dev/null 2>&1; then
  launcher="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
fi
if [ $tsan = 1 ]; then
  BUILD=${BUILD:-build-tsan}
  # shellcheck disable=SC2086
  cmake -S . -B "$BUILD" -G Ninja -DVELL_BUILD_TESTS=ON -DVELL_BUILD_BENCH=OFF -DVELL_TSAN=ON $launcher \
    ${VELL_CMAKE_ARGS:-}
  cmake --build "$BUILD" -j"$(nproc)" --target threaded_tests
  # A race reported makes the program's exit code 66: the test fails even when its checks pass.
  ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)" -L threaded -LE slow
  exit
fi
BUILD=${BUILD:-build}
cmake -S . -B "$BUILD" -G Ninja -DVELL_BUILD_TESTS=ON ${VELL_CMAKE_ARGS:-}
cmake --build "$BUILD" -j"$(nproc)"
# Slow cases carry the label "slow" and stay out of the default run.
ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)" -LE slow
