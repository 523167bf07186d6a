#!/bin/sh
# Builds one fuzz target with clang, the whole project instrumented (coverage, AddressSanitizer,
# UndefinedBehaviorSanitizer), in its own build folder, and runs it for the given time.
#
#   scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]
#
# TARGET is a name of fuzz/corpus/ (archive_directory, images, scenario ...). The seeds are
# read from fuzz/corpus/TARGET/; what the fuzzer adds is kept in build-fuzz/corpus/TARGET/
# (the source tree stays as it is) and crash inputs land in build-fuzz/findings/TARGET/.
# Environment: VELL_FUZZ_BUILD (build folder, default build-fuzz), JOBS (default 2).
set -eu

if [ $# -lt 2 ]; then
  echo "usage: $0 TARGET SECONDS [libFuzzer options...]" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELL_FUZZ_BUILD:-$root/build-fuzz}
seeds=$root/fuzz/corpus/$target
if [ ! -d "$seeds" ]; then
  echo "$0: no such target: $target (targets: $(ls "$root/fuzz/corpus" | tr '\n' ' '))" >&2
  exit 2
fi
for tool in clang clang++ cmake ninja; do
  command -v $tool >/dev/null 2>&1 || { echo "$0: $tool is needed (scripts/deps.sh installs it)" >&2; exit 2; }
done

launcher=
if command -v ccache >/dev/null 2>&1; then
  launcher="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  # shellcheck disable=SC2086
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ $launcher \
    -DVELL_BUILD_FUZZ=ON -DVELL_BUILD_TESTS=OFF -DVELL_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target "${target}_fuzzer" -j"${JOBS:-2}"

corpus=$build/corpus/$target
findings=$build/findings/$target
mkdir -p "$corpus" "$findings"
# Blocks system libraries keep for the life of the process are not findings.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp}
exec "$build/bin/${target}_fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$findings/" "$@" "$corpus" "$seeds"
