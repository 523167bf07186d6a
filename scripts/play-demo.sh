#!/usr/bin/env bash
# Installs what is needed, builds the player and the demo game, and plays it. Without a
# display the demo plays headless, a reader pressing Enter now and then (from the title through
# the story to its first ending and back to the title), and the screenshots it writes are
# listed.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
BUILD=${BUILD:-build}
cmake -S . -B "$BUILD" -G Ninja ${VELL_CMAKE_ARGS:-}
cmake --build "$BUILD" -j"$(nproc)" --target VellPlayer demo
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$BUILD/bin/VellPlayer" "$BUILD/demo" "$@"
fi
echo "No display found: playing the demo headless."
shots="$BUILD/demo-shots"
mkdir -p "$shots"
# The opening film takes the first 222 ticks; the reader's ticks count from the title.
opening=222
for t in 100 250 450 650 850 1050 1250 1550 1800 1900 2100 2400 2600 2800; do
  echo "$((t + opening)) key VK_RETURN"
done >"$shots/input.txt"
"$BUILD/bin/VellPlayer" --headless --fixed-delta 16 --ticks $((3100 + opening)) --input "$shots/input.txt" \
  --screenshot-at "80:$shots/opening.png" --screenshot-at "$((60 + opening)):$shots/title.png" \
  --screenshot-at "$((900 + opening)):$shots/story.png" --screenshot-at "$((1750 + opening)):$shots/choice.png" \
  --screenshot-at "$((2500 + opening)):$shots/ending.png" --screenshot "$shots/last.png" "$BUILD/demo" "$@"
