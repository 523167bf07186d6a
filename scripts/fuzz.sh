#!/bin/sh
# Builds fuzz targets with clang, the whole project instrumented (coverage, AddressSanitizer,
# UndefinedBehaviorSanitizer), in their own build folder, and runs them.
#
#   scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]
#   scripts/fuzz.sh all MINUTES
#   scripts/fuzz.sh ledger
#
# TARGET is a name of fuzz/corpus/ (archive_directory, images, scenario ...). The seeds are
# read from fuzz/corpus/TARGET/; what the fuzzer adds is kept in build-fuzz/corpus/TARGET/
# (the source tree stays as it is) and crash inputs land in build-fuzz/findings/TARGET/.
# "all" runs every target in turn for MINUTES minutes each, the least fuzzed first, then merges
# what each found into its committed corpus (the fewest inputs that reach the edges it adds:
# libFuzzer's -set_cover_merge=1 without hit counts, none above 16 KB), prints one line a target
# `fuzz: TARGET seconds=S execs=N cov=C ft=F added=K crashes=K slow=K left=K` and appends it to the ledger
# fuzz/runs.tsv. "ledger" prints each target's fuzzing time so far, least first.
# An input whose count check takes longer than VELL_COUNTS_SECONDS (default 10) is left out (the
# line says left=K); the checks come from the test build VELL_COUNTS_BUILD (default build).
# Environment: VELL_FUZZ_BUILD (build folder, default build-fuzz), JOBS (default 2), FUZZ_TARGETS
# (the targets "all" runs, default every one).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
ledger=$root/fuzz/runs.tsv

# Per target of fuzz/corpus/, least time first: "TARGET MINUTES EXECS COV FT" (the executions of
# the runs that counted them; coverage of the latest run that has it).
totals() {
  ls "$root/fuzz/corpus" | awk -F '\t' -v ledger="$ledger" '
    BEGIN {
      while ((getline line < ledger) > 0) {
        if (line ~ /^#/) continue
        split(line, f, "\t")
        t = f[2]; sec[t] += f[3]
        if (f[4] != "-") execs[t] += f[4]
        if (f[5] != "-") { cov[t] = f[5]; ft[t] = f[6] }
      }
    }
    { t = $1; printf "%s %d %d %s %s\n", t, sec[t] / 60, execs[t], (t in cov) ? cov[t] : "-", (t in ft) ? ft[t] : "-" }
  ' | sort -k2,2n -k1,1
}

if [ "${1:-}" = ledger ]; then
  printf '%-18s %8s %12s %6s %7s\n' target minutes execs cov ft
  totals | while read -r t m e c f; do printf '%-18s %8s %12s %6s %7s\n' "$t" "$m" "$e" "$c" "$f"; done
  exit 0
fi
if [ $# -lt 2 ]; then
  echo "usage: $0 TARGET SECONDS [libFuzzer options...] | $0 all MINUTES | $0 ledger" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2
case $seconds in
  '' | *[!0-9]*) echo "$0: the time must be a whole number" >&2; exit 2 ;;
esac
build=${VELL_FUZZ_BUILD:-$root/build-fuzz}
seeds=$root/fuzz/corpus/$target
if [ "$target" != all ] && [ ! -d "$seeds" ]; then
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
# Blocks system libraries keep for the life of the process are not findings.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp}

if [ "$target" != all ]; then
  cmake --build "$build" --target "${target}_fuzzer" -j"${JOBS:-2}"
  corpus=$build/corpus/$target
  findings=$build/findings/$target
  mkdir -p "$corpus" "$findings"
  exec "$build/bin/${target}_fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$findings/" "$@" "$corpus" "$seeds"
fi

if [ "$seconds" -eq 0 ]; then
  echo "$0: all needs at least one minute a target" >&2
  exit 2
fi
targets=${FUZZ_TARGETS:-$(totals | cut -d' ' -f1)}
counts_build=${VELL_COUNTS_BUILD:-$root/build}
check_seconds=${VELL_COUNTS_SECONDS:-10}
# shellcheck disable=SC2046
cmake --build "$build" -j"${JOBS:-2}" --target $(for t in $targets; do printf '%s_fuzzer ' "$t"; done)
status=0
for t in $targets; do
  corpus=$build/corpus/$t
  findings=$build/findings/$t
  log=$build/logs/$t.log
  mkdir -p "$corpus" "$findings" "$build/logs"
  # Slow units (libFuzzer's "slow-unit-" files: one run above ten seconds) are told apart from
  # crashes, timeouts, leaks and running out of memory.
  before=$(ls "$findings" | grep -vc '^slow-unit-' || true)
  slow_before=$(ls "$findings" | grep -c '^slow-unit-' || true)
  # A crash ends the target's run early; the input is kept in findings and the next target runs.
  # The ledger takes the time the fuzzer ran, not the time asked for.
  started=$(date +%s)
  "$build/bin/${t}_fuzzer" -max_total_time=$((seconds * 60)) -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus" "$root/fuzz/corpus/$t" >"$log" 2>&1 || status=1
  ran=$(($(date +%s) - started))
  [ "$ran" -le $((seconds * 60)) ] || ran=$((seconds * 60))
  crashes=$(($(ls "$findings" | grep -vc '^slow-unit-' || true) - before))
  slow=$(($(ls "$findings" | grep -c '^slow-unit-' || true) - slow_before))
  # Only what reaches edges the committed corpus does not joins it, and nothing large: libFuzzer
  # merges into a copy of the committed seeds, and what it adds there is copied back. Hit counts
  # are left out (they would add an input for every count of a loop) and the set it adds is the
  # smallest that covers the new edges.
  merged=$build/merged/$t
  rm -rf "$merged"
  mkdir -p "$merged"
  cp "$root/fuzz/corpus/$t"/* "$merged/" 2>/dev/null || true
  "$build/bin/${t}_fuzzer" -set_cover_merge=1 -use_counters=0 -max_len=16384 "$merged" "$corpus" \
    >"$build/logs/$t.merge.log" 2>&1 || status=1
  # An input whose count check (NAME_counts of the test build, where it is built) runs past
  # $check_seconds stays out: the check reads it twice for every byte, and a picture state that
  # holds a fire of millions of cells takes minutes. A check that fails is a finding, and the input
  # joins the corpus so that the test suite shows it.
  counts=$counts_build/bin/${t}_counts
  added=0
  left=0
  for f in "$merged"/*; do
    name=$(basename "$f")
    [ -f "$f" ] && [ ! -e "$root/fuzz/corpus/$t/$name" ] && [ "$(wc -c <"$f")" -le 16384 ] || continue
    if [ -x "$counts" ]; then
      one=$build/one/$t
      rm -rf "$one"
      mkdir -p "$one"
      cp "$f" "$one/"
      check=0
      timeout "$check_seconds" "$counts" "$one" >"$one.log" 2>&1 || check=$?
      if [ "$check" -eq 124 ]; then
        left=$((left + 1))
        continue
      fi
      if [ "$check" -ne 0 ]; then
        mv "$one.log" "$build/logs/$t.counts.$name.log"
        echo "fuzz: $t: the count check fails on $name (see $build/logs/$t.counts.$name.log)" >&2
        status=1
      fi
    fi
    cp "$f" "$root/fuzz/corpus/$t/$name"
    added=$((added + 1))
  done
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*')
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*')
  echo "fuzz: $t seconds=$ran execs=${execs:-0} cov=${cov:-0} ft=${ft:-0} added=$added crashes=$crashes slow=$slow left=$left"
  note=
  [ "$slow" -eq 0 ] || note="slow units: $slow"
  [ "$left" -eq 0 ] || note="${note:+$note; }left out, count check over ${check_seconds} s: $left"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$(date -u +%Y-%m-%dT%H:%MZ)" "$t" "$ran" "${execs:-0}" \
    "${cov:-0}" "${ft:-0}" "$added" "$crashes" "$note" >>"$ledger"
done
exit $status
