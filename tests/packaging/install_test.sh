#!/bin/bash
# `cmake --install` of the built tree into a temporary prefix: every file in its place, the
# installed programs run from there (the player finds its libraries in the library folder's
# vell/ and plays the installed, read-only demo given as a folder, a "game.dat" or a program
# carrying the archive; the installer's menu entry names the installed player), and the
# desktop entry, MIME type, fonts' configuration, manual pages and completions are sound.
set -u
BUILD="$1"
LIBV="${2:-lib/vell}"
T=$(mktemp -d)
trap 'chmod -R u+w "$T"; rm -rf "$T"' EXIT
failed=0
bad() { echo "FAIL: $1"; failed=1; }
have() { command -v "$1" > /dev/null 2>&1; }

if [ ! -f "$BUILD/packaging/vellc.1" ] || [ ! -f "$BUILD/demo/game.dat" ]; then
  echo "FAIL: build everything first (the manual pages and the demo are missing)"; exit 1
fi
P="$T/prefix"
cmake --install "$BUILD" --prefix "$P" > "$T/install.log" 2>&1 || { cat "$T/install.log"; echo "FAIL: cmake --install"; exit 1; }

# ---- the files in their places
while read -r f; do
  [ -e "$P/$f" ] || bad "not installed: $f"
done <<EOF
bin/VellPlayer
bin/vellc
bin/vell-install
$LIBV/libvell.so
$LIBV/libvellff.so
$LIBV/libVellLog.so
$LIBV/libvelldesktop.so
$LIBV/libvellsynth.so
$LIBV/libvellhttp.so
share/applications/VellPlayer.desktop
share/icons/hicolor/scalable/apps/vell.svg
share/mime/packages/vell.xml
share/fontconfig/conf.avail/65-vell-classic-faces.conf
etc/fonts/conf.d/65-vell-classic-faces.conf
share/man/man1/VellPlayer.1
share/man/man1/vellc.1
share/bash-completion/completions/vellc
share/zsh/vendor-completions/_vellc
share/vell/demo/game.dat
EOF
# Every sound and movie the demo plays comes along.
for f in "$BUILD"/demo/demo_*; do
  [ -e "$P/share/vell/demo/${f##*/}" ] || bad "the demo's ${f##*/} is not installed"
done
# Nothing the player would take for its own libraries or a trace switch beside it, and no
# program named like the system's install(1).
for f in bin/install bin/libvell.so bin/libVellLog.so lib/libvell.so; do
  [ -e "$P/$f" ] && bad "installed, and should not be: $f"
done
[ "$(readlink "$P/etc/fonts/conf.d/65-vell-classic-faces.conf")" = "$P/share/fontconfig/conf.avail/65-vell-classic-faces.conf" ] ||
  bad "the fonts' link in conf.d does not point at conf.avail"

# ---- the installed player, from its own folder, on the installed demo made read-only
export XDG_DATA_HOME="$T/data" XDG_CONFIG_HOME="$T/config" VELL_KEYSTORE_DIR="$T/keys" HOME="$T/home"
mkdir -p "$HOME"
# A game inside the installation's data folder, left writable (as root or its owner could): the
# player saves per user and writes nothing there; the next run loads what it saved.
"$P/bin/vellc" game build "$(dirname "$0")/../saved/game" -o "$P/share/vell/savetest" > /dev/null ||
  bad "installed vellc cannot build the test game"
for run in 1 2; do
  "$P/bin/VellPlayer" --headless --fixed-delta 16 --ticks 20 --dump-vars "$T/savetest.vars" "$P/share/vell/savetest" \
    > /dev/null 2> "$T/savetest.err" || { bad "VellPlayer on the installed test game exited $?"; cat "$T/savetest.err"; }
  grep -q "^runs	int	$run\$" "$T/savetest.vars" || bad "run $run of the installed test game: the status did not come back"
done
[ -f "$T/data/vell/Save test/save.dat" ] || bad "the installed test game did not save in the per-user folder"
ls "$P/share/vell/savetest" | grep -q '^save\.dat' && bad "the player wrote saved games into the installation"
grep -q 'msgbox' "$T/savetest.err" && { bad "a message box about the installed test game"; cat "$T/savetest.err"; }
rm -rf "$P/share/vell/savetest"
chmod -R a-w "$P/share/vell/demo"
"$P/bin/vellc" extract "$P/share/vell/demo/game.dat" -o "$T/src" > /dev/null || bad "installed vellc cannot extract the demo"
mkdir -p "$T/carrier"
"$P/bin/vellc" pack "$T/src" -o "$T/carrier/demo-player" --append-to "$P/bin/VellPlayer" > /dev/null ||
  bad "installed vellc cannot append the demo to the player"
play() {  # play NAME ARG...: the installed player, headless; its trace through the installed library
  local name=$1; shift
  "$P/bin/VellPlayer" --headless --fixed-delta 33 --ticks 120 --trace "$T/$name.trace" \
    --dump-vars "$T/$name.vars" "$@" > "$T/$name.out" 2> "$T/$name.err"
}
while IFS='|' read -r name arg; do
  play "$name" "$arg"
  rc=$?
  [ "$rc" -eq 0 ] || { bad "VellPlayer $arg exited $rc"; cat "$T/$name.err"; continue; }
  grep -q '^exit: ticks=120 ' "$T/$name.err" || bad "VellPlayer $arg: no exit line"
  [ -s "$T/$name.trace" ] || bad "VellPlayer $arg: the trace library in $LIBV was not loaded"
  [ -s "$T/$name.vars" ] || bad "VellPlayer $arg: no variables dumped"
  # The carrier has the archive alone, without the demo's sounds beside it.
  [ "$name" = carrier ] || ! grep '^warning: ' "$T/$name.err" || bad "VellPlayer $arg: warnings (a file of the demo missing?)"
done <<EOF
folder|$P/share/vell/demo
archive|$P/share/vell/demo/game.dat
carrier|$T/carrier/demo-player
EOF
# Without the media library in lib/vell the player says it is missing: that is where it looked.
chmod u+w "$P/$LIBV"
mv "$P/$LIBV/libvell.so" "$P/$LIBV/libvell.so.away"
play missing "$P/share/vell/demo"
rc=$?
[ "$rc" -eq 1 ] || bad "the player without its library exited $rc, not 1"
grep -q '^msgbox: Error | libvell.so' "$T/missing.err" || { bad "the player without its library did not say so"; cat "$T/missing.err"; }
mv "$P/$LIBV/libvell.so.away" "$P/$LIBV/libvell.so"
# The modules are found in lib/vell too: the settings dialog comes as far as asking for a display.
env -u DISPLAY -u WAYLAND_DISPLAY "$P/bin/VellPlayer" /config --config-script ok > /dev/null 2> "$T/config.err"
grep -q 'needs a display' "$T/config.err" || { bad "the installed player did not find its desktop module"; cat "$T/config.err"; }

# The installer from the prefix installs the demo; its menu entry starts the installed player.
"$P/bin/vell-install" --unattended --target "$T/games/demo" "$BUILD/demo" > /dev/null 2> "$T/inst.err" ||
  { bad "vell-install exited $?"; cat "$T/inst.err"; }
grep -qx "Exec=$P/bin/VellPlayer $T/games/demo" "$T"/data/applications/vell-*-game.desktop 2>/dev/null ||
  bad "the installed game's menu entry does not start $P/bin/VellPlayer"

# ---- the desktop entry: valid, and it starts the installed player with one file or folder
D="$P/share/applications/VellPlayer.desktop"
grep -qx 'Exec=VellPlayer %f' "$D" || bad "the desktop entry does not run 'VellPlayer %f'"
grep -qx 'MimeType=application/x-vell-archive;' "$D" || bad "the desktop entry does not take the archive's MIME type"
grep -qx 'Icon=vell' "$D" || bad "the desktop entry's icon is not vell"
if have desktop-file-validate; then
  desktop-file-validate "$D" > "$T/dfv" 2>&1 || { bad "desktop-file-validate"; cat "$T/dfv"; }
else
  echo "skipped: desktop-file-validate (desktop-file-utils) is not installed"
fi

# ---- the MIME type: well-formed, accepted by update-mime-database, and game archives (also a
# saved game, the same format) recognised by their first bytes whatever their name
if have xmllint; then
  xmllint --noout "$P/share/mime/packages/vell.xml" || bad "xmllint: the MIME XML"
  xmllint --noout --nonet --dtdvalid /usr/share/xml/fontconfig/fonts.dtd \
    "$P/share/fontconfig/conf.avail/65-vell-classic-faces.conf" 2> "$T/xl" ||
    { [ -f /usr/share/xml/fontconfig/fonts.dtd ] && { bad "xmllint: the fonts' configuration"; cat "$T/xl"; }; }
else
  echo "skipped: xmllint (libxml2-utils) is not installed"
fi
if have update-mime-database; then
  mkdir -p "$T/mime/mime/packages"
  cp "$P/share/mime/packages/vell.xml" "$T/mime/mime/packages/"
  [ -f /usr/share/mime/packages/freedesktop.org.xml ] && cp /usr/share/mime/packages/freedesktop.org.xml "$T/mime/mime/packages/"
  XDG_DATA_DIRS="$T/mime" update-mime-database "$T/mime/mime" > "$T/umd" 2>&1 || { bad "update-mime-database"; cat "$T/umd"; }
  [ -s "$T/umd" ] && { bad "update-mime-database complains"; cat "$T/umd"; }
  grep -q 'application/x-vell-archive' "$T/mime/mime/types" || bad "update-mime-database did not take the type"
  if have gio; then
    cp "$P/share/vell/demo/game.dat" "$T/renamed.bin"
    printf 'vf\144\0\0\0\0\0\0\0' > "$T/version100"
    printf 'vf\147\0\0\0\0\0\0\0' > "$T/version103"
    printf 'plain text\n' > "$T/text.dat"
    while IFS='|' read -r file want; do
      got=$(XDG_DATA_DIRS="$T/mime" XDG_DATA_HOME="$T/nothing" gio info -a standard::content-type "$file" 2>/dev/null |
            sed -n 's/^ *standard::content-type: //p')
      if [ "$want" = "vell" ]; then
        [ "$got" = "application/x-vell-archive" ] || bad "$(basename "$file") is $got, not the game archive"
      else
        [ "$got" != "application/x-vell-archive" ] || bad "$(basename "$file") taken for a game archive"
      fi
    done <<EOF
$P/share/vell/demo/game.dat|vell
$T/renamed.bin|vell
$T/version100|vell
$T/version103|other
$T/text.dat|other
EOF
  else
    echo "skipped: the MIME type's detection (gio is not installed)"
  fi
else
  echo "skipped: update-mime-database (shared-mime-info) is not installed"
fi

# ---- the classic face names reach the IPA fonts through the installed fonts' configuration
if have fc-match && fc-list | grep -q IPAGothic && fc-list | grep -q IPAMincho; then
  cat > "$T/fonts.conf" <<EOF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <include>$P/etc/fonts/conf.d/65-vell-classic-faces.conf</include>
</fontconfig>
EOF
  while IFS='|' read -r face want; do
    got=$(FONTCONFIG_FILE="$T/fonts.conf" fc-match -f '%{family[0]}' "$face")
    [ "$got" = "$want" ] || bad "fc-match '$face' gives $got, not $want"
  done <<EOF
ＭＳ ゴシック|IPAGothic
ＭＳ Ｐゴシック|IPAPGothic
ＭＳ 明朝|IPAMincho
ＭＳ Ｐ明朝|IPAPMincho
MS Gothic|IPAGothic
MS UI Gothic|IPAPGothic
EOF
else
  echo "skipped: the fonts' configuration (fontconfig or the IPA fonts are not installed)"
fi

# ---- the manual pages: no groff warnings, and everything --help lists is in them
man_text() { MANWIDTH=200 man -l "$1" 2> "$T/man.err" | col -bx; }
if have man && have col; then
  man_text "$P/share/man/man1/VellPlayer.1" > "$T/vp.txt"
  [ -s "$T/man.err" ] && { bad "man VellPlayer.1 warns"; cat "$T/man.err"; }
  grep -q '^NAME' "$T/vp.txt" && grep -q 'EXIT STATUS' "$T/vp.txt" || bad "VellPlayer.1 lacks its sections"
  for opt in $("$P/bin/VellPlayer" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -q -- "$opt" "$T/vp.txt" || bad "VellPlayer.1 does not list $opt"
  done
  man_text "$P/share/man/man1/vellc.1" > "$T/vc.txt"
  [ -s "$T/man.err" ] && { bad "man vellc.1 warns"; cat "$T/man.err"; }
  "$P/bin/vellc" help | sed -n 's/^  \([a-z][a-z0-9-]*\)\( [a-z][a-z0-9-]*\)\{0,1\}\( .*\)\{0,1\}$/\1\2/p' > "$T/commands"
  [ "$(wc -l < "$T/commands")" -ge 20 ] || bad "vellc help lists too few commands ($(wc -l < "$T/commands"))"
  while read -r c; do
    grep -q "^ *$c\b" "$T/vc.txt" || bad "vellc.1 does not list '$c'"
  done < "$T/commands"
else
  echo "skipped: the manual pages (man or col is not installed)"
fi

# ---- bash completion of vellc's commands, subcommands and options
complete_words() {  # complete_words WORD...: what bash offers for the last word
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(( $# - 1 )); _vellc; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$P/share/bash-completion/completions/vellc" "$@" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'
}
while IFS='|' read -r words want; do
  eval "set -- $words"
  got=$(complete_words "$@")
  [ "$got" = "$want" ] || bad "bash completion of '$words': '$got', not '$want'"
done <<'EOF'
vellc pa|pack page
vellc ex|expr extract
vellc page ''|compile dump
vellc qil t|to-png
vellc page compile a.txt -|--help --replace -o
vellc pack dir --a|--append-to
vellc save dump f 1 --|--data --help --parts
vellc list ''|
vellc nosuch -|--help
EOF
# Every command of vellc help is offered.
all=" $(complete_words vellc '') "
while read -r c; do
  first=${c%% *}
  [[ "$all" == *" $first "* ]] || bad "bash completion does not offer '$first'"
done < "$T/commands"
if have zsh; then
  zsh -n "$P/share/zsh/vendor-completions/_vellc" 2> "$T/zsh.err" || { bad "_vellc is not valid zsh"; cat "$T/zsh.err"; }
  head -1 "$P/share/zsh/vendor-completions/_vellc" | grep -qx '#compdef vellc' || bad "_vellc lacks its #compdef line"
else
  echo "skipped: the zsh completion's syntax (zsh is not installed)"
fi

[ "$failed" -eq 0 ] && echo "packaging install: all passed"
exit "$failed"
