#!/bin/bash
# The Debian package built by `cpack -G DEB` from the built tree: its files under /usr (and the
# fonts' link in /etc), dependencies that are Debian's own packages, and its contents playing
# the demo once unpacked. Skipped (77) where the package cannot be built.
set -u
BUILD="$1"
LIBV="${2:-lib/vell}"
have() { command -v "$1" > /dev/null 2>&1; }
for tool in cpack dpkg-deb dpkg-shlibdeps file; do
  have "$tool" || { echo "skipped: $tool is not installed"; exit 77; }
done
if [ ! -f "$BUILD/packaging/vellc.1" ] || [ ! -f "$BUILD/demo/game.dat" ]; then
  echo "FAIL: build everything first (the manual pages and the demo are missing)"; exit 1
fi
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
failed=0
bad() { echo "FAIL: $1"; failed=1; }

cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$T/out" > "$T/cpack.log" 2>&1 || { cat "$T/cpack.log"; echo "FAIL: cpack"; exit 1; }
DEB=$(ls "$T"/out/vell_*.deb 2>/dev/null | head -1)
[ -n "$DEB" ] || { cat "$T/cpack.log"; echo "FAIL: no vell_*.deb"; exit 1; }

# ---- the file list
dpkg-deb -c "$DEB" | awk '{print $6, $7, $8}' | sed 's|^\./|/|; s| *$||' > "$T/files"
while read -r f; do
  grep -q "^$f\( \|$\)" "$T/files" || bad "not in the package: $f"
done <<EOF
/usr/bin/VellPlayer
/usr/bin/vellc
/usr/bin/vell-install
/usr/$LIBV/libvell.so
/usr/$LIBV/libvellff.so
/usr/$LIBV/libVellLog.so
/usr/$LIBV/libvelldesktop.so
/usr/$LIBV/libvellsynth.so
/usr/$LIBV/libvellhttp.so
/usr/share/applications/VellPlayer.desktop
/usr/share/icons/hicolor/scalable/apps/vell.svg
/usr/share/mime/packages/vell.xml
/usr/share/fontconfig/conf.avail/65-vell-classic-faces.conf
/usr/share/man/man1/VellPlayer.1
/usr/share/man/man1/vellc.1
/usr/share/bash-completion/completions/vellc
/usr/share/zsh/vendor-completions/_vellc
/usr/share/vell/demo/game.dat
EOF
for f in "$BUILD"/demo/demo_*; do
  grep -qx "/usr/share/vell/demo/${f##*/}" "$T/files" || bad "the demo's ${f##*/} is not in the package"
done
grep -qx '/etc/fonts/conf.d/65-vell-classic-faces.conf -> /usr/share/fontconfig/conf.avail/65-vell-classic-faces.conf' "$T/files" ||
  bad "the fonts' link in /etc/fonts/conf.d is missing or points elsewhere"
# Only /usr and the one link in /etc; nothing of the build machine (its prefix, its folders).
grep -v '^/usr/\|^/etc/fonts/\|^/etc/$\|^/$' "$T/files" | grep . && bad "files outside /usr and /etc/fonts"
grep -q '^/usr/local\|^/usr/bin/install \|/_CPack_Packages\|/work/' "$T/files" && bad "a build path or /usr/local in the package"
# The programs are stripped (the package is not the size of the debug build).
size=$(stat -c %s "$DEB")
[ "$size" -lt 40000000 ] || bad "the package is $size bytes: not stripped?"

# ---- the dependencies: the system libraries the programs and the player's modules need (the
# modules are opened at run time, so only their own links name GTK, FluidSynth and curl), the
# fonts, each a Debian package
depends=$(dpkg-deb -f "$DEB" Depends)
recommends=$(dpkg-deb -f "$DEB" Recommends)
for p in libsdl2-2.0-0 libgtk-3-0 libfreetype6 libfontconfig1 libfluidsynth3 libcurl4 libvorbisfile3 libpng16-16 \
         zlib1g libstdc++6 fonts-ipafont-gothic fonts-ipafont-mincho; do
  [[ ", $depends," == *", $p "* || ", $depends," == *", $p,"* ]] || bad "Depends lacks $p ($depends)"
done
[[ "$depends" == *libavcodec* && "$depends" == *libavformat* ]] || bad "Depends lacks FFmpeg's libraries ($depends)"
[[ "$recommends" == *fluid-soundfont-gm* ]] || bad "Recommends lacks the General MIDI sound font"
[ "$(dpkg-deb -f "$DEB" Package)" = vell ] || bad "the package is not named vell"
if have apt-cache && apt-cache show libc6 > /dev/null 2>&1; then
  names=$(echo "$depends, $recommends" | tr ',|' '\n\n' | sed 's/(.*)//; s/ //g' | grep .)
  # One look-up for all; one by one only to name the one that is not there.
  if ! apt-cache show $names > /dev/null 2>&1; then
    for p in $names; do
      apt-cache show "$p" > /dev/null 2>&1 || bad "dependency $p is no Debian package"
    done
  fi
else
  echo "skipped: the dependencies' names (apt's package lists are empty)"
fi

# ---- unpacked, the stripped programs play the demo from their /usr layout
dpkg-deb -x "$DEB" "$T/root"
export XDG_DATA_HOME="$T/data" XDG_CONFIG_HOME="$T/config" HOME="$T/home"
mkdir -p "$HOME"
"$T/root/usr/bin/VellPlayer" --headless --fixed-delta 33 --ticks 120 --screenshot "$T/shot.png" \
  "$T/root/usr/share/vell/demo" > /dev/null 2> "$T/err"
rc=$?
[ "$rc" -eq 0 ] || { bad "the packaged player exited $rc"; cat "$T/err"; }
[ -s "$T/shot.png" ] || bad "the packaged player made no screenshot"
"$T/root/usr/bin/vellc" verify "$T/root/usr/share/vell/demo/game.dat" > /dev/null 2>&1 || bad "the packaged vellc cannot verify the demo"

[ "$failed" -eq 0 ] && echo "packaging deb: all passed"
exit "$failed"
