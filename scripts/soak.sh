#!/usr/bin/env bash
# Plays the demo headless for MINUTES minutes of game time (fixed 16 ms ticks) under
# AddressSanitizer and LeakSanitizer, with scripted input that goes round every scene again and
# again: the name typed, the story read by clicks, the history, the link, the menu (save, the
# volume), both ways home with their endings, つづきから (load), then the galleries (all
# transitions, the music and the movie, the decorated text) and back to the title.
#
#   scripts/soak.sh MINUTES
#
# Prints `soak: minute N rss_kb K` (the peak resident size so far) every game minute, then
# `soak: pass` or `soak: fail: WHY`. It fails on a leak, a sanitizer report, a script error, a
# round of the input that did not reach both endings, or a peak at the end more than 10 % above
# the peak after the first minute. The sanitizer build has its own folder (VELL_SOAK_BUILD,
# default build-soak); the run's files stay in build-soak/run/.
set -uo pipefail

if [ $# -ne 1 ] || ! [[ $1 =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 MINUTES" >&2
  exit 2
fi
minutes=$1
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELL_SOAK_BUILD:-$root/build-soak}

launcher=
if command -v ccache >/dev/null 2>&1; then
  launcher="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  # shellcheck disable=SC2086
  cmake -S "$root" -B "$build" -G Ninja -DVELL_SANITIZE=ON -DVELL_BUILD_TESTS=OFF -DVELL_BUILD_BENCH=OFF \
    $launcher >/dev/null || exit 1
fi
cmake --build "$build" -j"${JOBS:-2}" --target VellPlayer vell VellLog demo >/dev/null || {
  echo "$0: the sanitizer build failed" >&2
  exit 1
}

run=$build/run
rm -rf "$run"
mkdir -p "$run/game"
for f in "$build/demo"/*; do
  case $f in *.cmake | */save.dat*) continue ;; esac
  [ -f "$f" ] && cp "$f" "$run/game/"
done

# One round of input, its ticks counted from the title waiting (after the opening film); a click
# is a move, then the click a few ticks later (a plate of the title is picked by the pointer
# coming over it).
round_ticks=7000
round() {
  local o=$1
  click() { echo "$((o + $1 - 5)) move $2 $3"; echo "$((o + $1)) click $2 $3"; }
  key() { echo "$((o + $1)) key $2"; }
  # First (so that the first minute has seen every kind of scene) the galleries: the
  # transitions, ended early by a click, the music and the movie by the keyboard, then もどる
  # back to the title.
  click 100 480 415
  click 210 300 134
  click 600 300 300
  for t in 800 810 820; do key $t VK_DOWN; done
  key 830 VK_RETURN
  for t in $(seq 900 920); do echo "$((o + t)) click 100 100"; done
  key 1100 VK_RETURN
  click 1210 300 246
  o=$((o + 1500))
  # Then the story by the mouse: はじめる, a name, three pages, the history shown and closed.
  click 100 160 415
  echo "$((o + 250)) text \"アキ\""
  key 260 VK_RETURN
  for t in 460 660 860; do click $t 300 400; done
  key 900 VK_UP
  key 980 VK_RETURN
  click 1060 300 400
  # The link in the text, then on; the menu: セーブ, then the volume down by the keyboard.
  echo "$((o + 1200)) move 380 365"
  echo "$((o + 1230)) click 380 365"
  click 1300 500 430
  click 1555 578 22
  click 1605 320 120
  key 1700 VK_ESCAPE
  key 1710 VK_DOWN
  key 1720 VK_DOWN
  for t in 1730 1735 1740 1745 1750 1755 1760 1765; do key $t VK_LEFT; done
  key 1800 VK_ESCAPE
  click 1900 300 400
  # 森の小道, いいえ, 森の小道, はい, its ending, the title.
  click 2150 420 170
  click 2250 400 200
  click 2350 420 170
  click 2450 240 200
  for t in 2650 2950 3150 3350; do click $t 300 400; done
  # つづきから: the saved page again, then the sea road by Enter, its ending, the title.
  click 3550 320 415
  for t in 3800 4050 4150 4350 4650 4850 5050; do key $t VK_RETURN; done
}

# The opening film takes the first 222 ticks: the rounds start at the title.
opening=222
ticks=$((minutes * 60000 / 16))
rounds=$(((ticks - opening - 1) / round_ticks + 1))
for ((r = 0; r < rounds; ++r)); do round $((opening + r * round_ticks)); done >"$run/input.txt"

# The quarantine of freed blocks (256 MB by default) would fill over the first minutes and read
# as growth: a small one still catches a use after free within the same scene.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:quarantine_size_mb=16}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
echo "soak: $minutes game minutes, $ticks ticks, $rounds rounds of input"
"$build/bin/VellPlayer" --headless --strict --fixed-delta 16 --ticks "$ticks" --rss-every 60000 \
  --input "$run/input.txt" --text-hook "$run/pages.jsonl" --dump-vars "$run/vars.txt" "$run/game" \
  2>&1 >/dev/null | tee "$run/log.txt" | while IFS= read -r line; do
  if [[ $line =~ ^rss:\ clock=([0-9]+)\ rss_kb=([0-9]+)$ ]]; then
    echo "soak: minute $((BASH_REMATCH[1] / 60000)) rss_kb ${BASH_REMATCH[2]}"
  fi
done
status=${PIPESTATUS[0]}

fail() {
  echo "soak: fail: $1 (the log: $run/log.txt)"
  exit 1
}
grep -q 'LeakSanitizer' "$run/log.txt" && fail "a leak"
grep -qE 'AddressSanitizer|runtime error:' "$run/log.txt" && fail "a sanitizer report"
[ "$status" -eq 0 ] || fail "the player ended with $status: $(grep -m1 -E 'vellplayer:|script error' "$run/log.txt")"
forest=$(grep -c '森の小道　おわり' "$run/pages.jsonl")
sea=$(grep -c '海沿いの道　おわり' "$run/pages.jsonl")
whole=$((ticks / round_ticks))
[ "$forest" -ge "$whole" ] && [ "$sea" -ge "$whole" ] ||
  fail "the endings came $forest and $sea times in $whole whole rounds"
first=$(grep -m1 -oP '^rss: clock=\d+ rss_kb=\K\d+' "$run/log.txt")
last=$(grep -oP '^rss: clock=\d+ rss_kb=\K\d+' "$run/log.txt" | tail -1)
[ -n "$first" ] || fail "no resident size reported"
echo "soak: endings $forest + $sea, peak rss_kb $first after the first minute, $last at the end"
[ $((last * 10)) -le $((first * 11)) ] || fail "the peak grew by more than 10 %"
echo "soak: pass"
