#!/usr/bin/env bash
# Installs the Debian packages the build, the player and the tests need.
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-dev
  zlib1g-dev libpng-dev libjpeg62-turbo-dev libdeflate-dev
  libsdl2-dev libx11-dev libwayland-dev libfreetype-dev libfontconfig-dev fonts-ipafont-gothic fonts-ipafont-mincho
  libfluidsynth-dev fluid-soundfont-gm libasound2-dev libgtk-3-dev xvfb xauth x11-utils weston sway grim wayland-protocols libwayland-bin
  libgtest-dev libgmock-dev libbenchmark-dev
  planetblupi-music-midi
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev libvorbis-dev
  ffmpeg vorbis-tools sox valgrind
  python3 dpkg-dev file desktop-file-utils libxml2-utils shared-mime-info libglib2.0-bin man-db bsdextrautils zsh
  libcurl4-openssl-dev
  lua5.4  # the scripting baseline of bench/README.md
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
