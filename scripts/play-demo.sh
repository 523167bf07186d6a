#!/usr/bin/env bash
# Installs what is needed, builds the player and the demo game, and plays it. Without a
# display the demo plays headless and the screenshots it writes are listed.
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
"$BUILD/bin/VellPlayer" --headless --fixed-delta 16 --ticks 600 \
  --screenshot-at "60:$shots/tick0060.png" --screenshot-at "300:$shots/tick0300.png" \
  --screenshot "$shots/last.png" "$BUILD/demo" "$@"
