#!/bin/bash
# The installer's unattended mode as packagers and scripts use it: installs from a folder, from
# an installer with its archive appended and from a two-disc set; the desktop entry's command
# plays the installation; an update; removal with and without saved games; damaged inputs.
# Usage: install_cli_test.sh BINDIR
set -u
BIN=$(cd "$1" && pwd)
T=$(mktemp -d /tmp/vell_install_cli.XXXXXX)
[ -n "${KEEP:-}" ] || trap 'chmod -R u+w "$T" 2>/dev/null; rm -rf "$T"' EXIT
export XDG_DATA_HOME=$T/home/data XDG_CONFIG_HOME=$T/home/config VELL_KEYSTORE_DIR=$T/keys
unset DISPLAY WAYLAND_DISPLAY
pass=0 failed=0
ok() { pass=$((pass + 1)); }
bad() { echo "FAIL: $*"; failed=$((failed + 1)); }
check() { if eval "$2"; then ok; else bad "$1"; fi; }

# game SRC TITLE [DISC DISCS]: a small game's sources; the start page idles for ever.
game() {
  local src=$1 title=$2 disc=${3:-0} discs=${4:-1}
  mkdir -p "$src/scene"
  printf 'title="%s"\nwidth=320\nheight=240\nstart="start.vsb"\n' "$title" >"$src/vell.vpb.txt"
  printf 'Label "idle"\nWait time={1000}\nJump "start.vsb" target=:idle cond={TRUE}\n' >"$src/start.vsb.txt"
  {
    printf 'title="%s"\nprogram="VellPlayer"\nregistry="Vell\\\\Cli"\nreadme="readme.txt"\n' "$title"
    printf 'disc=%s\n' "$disc"
    for ((i = 0; i < discs; i++)); do echo "discsizes program=10 data=2000 sound=0 movie=0"; done
    echo "total program=10 data=$((2000 * discs)) sound=0 movie=0"
    echo 'installlist "readme.txt"'
  } >"$src/install.dat.txt"
  echo hello >"$src/scene/start.txt"
}
# medium SRC OUT: built as a medium: game.dat, install.dat and the loose readme.
medium() {
  "$BIN/vellc" game build "$1" -o "$2" --archive >/dev/null || bad "vellc game build $1"
  echo "read me" >"$2/readme.txt"
}
# play FOLDER FILE: runs the command of the title's desktop entry headless; prints the player's
# report of FILE.
play() {
  local entry exec file=$2
  entry=$(grep -l "^Exec=.*$(basename "$1")\"*\$" "$XDG_DATA_HOME"/applications/*-game.desktop 2>/dev/null | head -1)
  [ -n "$entry" ] || { echo "no desktop entry for $1"; return 1; }
  exec=$(sed -n 's/^Exec=//p' "$entry")
  eval "set -- $exec"
  local prog=$1
  shift
  "$prog" --headless --fixed-delta 16 --ticks 3 --check-file "$file" "$@" 2>&1
}

game "$T/src" "Cli game"
medium "$T/src" "$T/medium"

# ---- from a folder with install.dat and game.dat
"$BIN/install" --unattended --target "$T/inst" "$T/medium" 2>"$T/err"
rc=$?
check "install from a folder exits 0: $(cat "$T/err")" '[ $rc -eq 0 ]'
check "progress lines" 'grep -q "^copy: [0-9]*/[0-9]* " "$T/err"'
for f in game.dat game.ext install.dat readme.txt; do check "installed $f" '[ -f "$T/inst/$f" ]'; done
check "no work files left" '! ls "$T/inst" | grep -q "~"'
check "desktop entries" '[ $(ls "$XDG_DATA_HOME"/applications/*.desktop | wc -l) -eq 3 ]'
check "menu folder" 'ls "$XDG_CONFIG_HOME"/menus/applications-merged/*.menu "$XDG_DATA_HOME"/desktop-directories/*.directory >/dev/null'
check "key store InstallPath" 'grep -q "InstallPath=sz:$T/inst/" "$VELL_KEYSTORE_DIR"/*'
out=$(play "$T/inst" 'SCENE\start.txt')
check "the desktop entry plays the installation: $out" 'grep -q "file: SCENE\\\\start.txt size=6" <<<"$out" && grep -q "exit: ticks=3" <<<"$out"'

# ---- an update: one entry newer, one older than the installed ones
mkdir -p "$T/upd"
"$BIN/vellc" game build "$T/src" -o "$T/updtree" >/dev/null
printf 'title="Cli game"\nprogram="VellPlayer"\nregistry="Vell\\\\Cli"\nupdate=1\ndiscsizes program=0 data=10 sound=0 movie=0\n' >"$T/updsrc.txt"
mkdir -p "$T/updinst" && cp "$T/updsrc.txt" "$T/updinst/install.dat.txt" && cp -r "$T/src/vell.vpb.txt" "$T/updinst/"
"$BIN/vellc" game build "$T/updinst" -o "$T/updbuilt" >/dev/null
cp "$T/updbuilt/install.dat" "$T/upd/install.dat"
mkdir -p "$T/updtree2/scene"
echo "newer text" >"$T/updtree2/scene/start.txt"
echo "older" >"$T/updtree2/scene/old.txt"
touch -d "2030-01-01" "$T/updtree2/scene/start.txt"
touch -d "1999-01-01" "$T/updtree2/scene/old.txt"
cp "$T/updtree2/scene/old.txt" "$T/old.txt"
# The installed game gets scene\old.txt first, dated now (newer than the update's).
mkdir -p "$T/pre/scene" && echo "installed" >"$T/pre/scene/old.txt"
"$BIN/vellc" pack "$T/pre" -o "$T/pre.dat" >/dev/null
"$BIN/vellc" pack "$T/updtree2" -o "$T/upd/game.dat" >/dev/null
mkdir -p "$T/pre_medium" && cp "$T/upd/install.dat" "$T/pre_medium/" && cp "$T/pre.dat" "$T/pre_medium/game.dat"
"$BIN/install" --unattended --target "$T/inst" "$T/pre_medium" 2>"$T/err"
rc=$?
check "first update exits 0: $(cat "$T/err")" '[ $rc -eq 0 ]'
"$BIN/install" --unattended --target "$T/inst" "$T/upd" 2>"$T/err"
rc=$?
check "update exits 0: $(cat "$T/err")" '[ $rc -eq 0 ]'
"$BIN/vellc" list "$T/inst/game.dat" >"$T/list"
check "update renamed the old entry" 'grep -qi "^/scene\\\\start.txt" "$T/list" && grep -qi "^scene\\\\start.txt" "$T/list"'
check "older update entry skipped" '[ $(grep -c "old.txt" "$T/list") -eq 1 ]'
check "vellc verify passes" '"$BIN/vellc" verify "$T/inst/game.dat" >/dev/null 2>&1'
out=$(play "$T/inst" 'SCENE\start.txt')
check "update plays the newer entry: $out" 'grep -q "size=11" <<<"$out"'

# ---- removal without and with saved games
save_dir="$XDG_DATA_HOME/Cli game"
mkdir -p "$save_dir" && echo save >"$save_dir/save.dat"
"$BIN/install" --unattended --remove "$T/inst" 2>"$T/err"
rc=$?
check "removal exits 0: $(cat "$T/err")" '[ $rc -eq 0 ]'
# The player saved its status in the installation folder (with the previous generation it
# keeps): only those files are left.
check "installation gone but its saved games: $(ls -A "$T/inst" 2>&1)" '[ -z "$(ls -A "$T/inst" | grep -vx "save.dat\|save.dat.1")" ] && [ -f "$T/inst/save.dat" ]'
check "desktop entries gone" '! ls "$XDG_DATA_HOME"/applications/*.desktop >/dev/null 2>&1'
check "menu files gone" '! ls "$XDG_CONFIG_HOME"/menus/applications-merged/*.menu >/dev/null 2>&1'
check "key store values gone" '! grep -q "InstallPath\|CDDrive" "$VELL_KEYSTORE_DIR"/* 2>/dev/null'
check "saved games kept" '[ -f "$save_dir/save.dat" ]'
"$BIN/install" --unattended --target "$T/inst" "$T/medium" 2>/dev/null
rc=$?
echo s >"$T/inst/save.dat"
echo s >"$T/inst/save.dat.1"
echo s >"$save_dir/save.dat.1"
"$BIN/install" --unattended --remove "$T/inst" --with-saves 2>"$T/err"
rc=$?
check "removal with saves exits 0: $(cat "$T/err")" '[ $rc -eq 0 ]'
check "saves removed" '[ ! -e "$save_dir" ] && [ ! -e "$T/inst" ]'

# ---- the player of an installation and its installer see each other
"$BIN/install" --unattended --target "$T/running" "$T/medium" 2>/dev/null
export XDG_RUNTIME_DIR=$T/run
mkdir -p "$XDG_RUNTIME_DIR"
"$BIN/VellPlayer" --headless "$T/running" >/dev/null 2>&1 &
player=$!
for _ in $(seq 1 1000); do ls "$XDG_RUNTIME_DIR"/vell-mutex-* >/dev/null 2>&1 && break; sleep 0.01; done
"$BIN/install" --unattended --remove "$T/running" 2>"$T/err"
rc=$?
check "no removal while the game runs: $(cat "$T/err")" '[ $rc -eq 1 ] && grep -q "running" "$T/err" && [ -f "$T/running/game.dat" ]'
kill -TERM $player
wait $player
"$BIN/install" --unattended --remove "$T/running" 2>"$T/err"
rc=$?
check "removal once the game has ended: $(cat "$T/err")" '[ $rc -eq 0 ] && [ ! -e "$T/running/game.dat" ]'
unset XDG_RUNTIME_DIR

# ---- an installer with its archive appended
"$BIN/vellc" game build "$T/src" -o "$T/tree" >/dev/null
echo "read me" >"$T/tree/readme.txt"
mkdir -p "$T/kit"
"$BIN/vellc" pack "$T/tree" -o "$T/kit/setup" --append-to "$BIN/install" >/dev/null
ln -s "$BIN/VellPlayer" "$T/kit/VellPlayer"
"$T/kit/setup" --unattended --target "$T/inst2" 2>"$T/err"
rc=$?
check "appended installer exits 0: $(cat "$T/err")" '[ $rc -eq 0 ]'
out=$(play "$T/inst2" 'SCENE\start.txt')
check "appended install plays: $out" 'grep -q "size=6" <<<"$out"'
"$BIN/install" --unattended --remove "$T/inst2" >/dev/null 2>&1
rc=$?

# ---- a two-disc set; the second medium has no project settings of its own
game "$T/d1src" "Two discs" 0 2
game "$T/d2src" "Two discs" 1 2
echo "second" >"$T/d2src/scene/two.txt"
medium "$T/d1src" "$T/disc1"
"$BIN/vellc" game build "$T/d2src" -o "$T/d2tree" >/dev/null
mkdir -p "$T/disc2"
mv "$T/d2tree/install.dat" "$T/disc2/"
rm "$T/d2tree/vell.vpb" "$T/d2tree/start.vsb"
"$BIN/vellc" pack "$T/d2tree" -o "$T/disc2/game.dat" >/dev/null
"$BIN/install" --unattended --target "$T/inst3" "$T/disc1" 2>"$T/err"
rc=$?
check "missing second medium exits 1" '[ $rc -eq 1 ]'
check "medium question answered abort" 'grep -q "^question: ディスク2を入れてからOKをクリックしてください | abort$" "$T/err"'
"$BIN/install" --unattended --target "$T/inst3" "$T/disc1" --disc 2="$T/disc2" 2>"$T/err"
rc=$?
check "two-disc install exits 0: $(cat "$T/err")" '[ $rc -eq 0 ]'
check "medium question answered ok" 'grep -q "^question: ディスク2を入れてからOKをクリックしてください | ok$" "$T/err"'
out=$(play "$T/inst3" 'SCENE\two.txt')
check "two-disc install plays, second disc's file found: $out" 'grep -q "size=7" <<<"$out" && grep -q "exit: ticks=3" <<<"$out"'
"$BIN/install" --unattended --target "$T/inst4" "$T/disc1" --this-media 2>"$T/err"
rc=$?
check "--this-media asks for nothing" '[ $rc -eq 0 ] && ! grep -q question "$T/err"'
for i in inst4 inst3; do "$BIN/install" --unattended --remove "$T/$i" 2>/dev/null; done

# ---- bad inputs: a message, exit 1, nothing lost
cp -r "$T/medium" "$T/broken_rec" && printf 'is108\x05' >"$T/broken_rec/install.dat"
"$BIN/install" --unattended --target "$T/x1" "$T/broken_rec" 2>"$T/err"
rc=$?
check "damaged install.dat" '[ $rc -eq 1 ] && [ -s "$T/err" ] && [ ! -e "$T/x1" ]'
cp -r "$T/medium" "$T/trunc" && truncate -s 40 "$T/trunc/game.dat"
"$BIN/install" --unattended --target "$T/x2" "$T/trunc" 2>"$T/err"
rc=$?
check "truncated archive: $(cat "$T/err")" '[ $rc -eq 1 ] && grep -q "^install: " "$T/err"'
cp -r "$T/medium" "$T/corrupt"
size=$(stat -c %s "$T/corrupt/game.dat")
printf '\xff\xfe\xfd' | dd of="$T/corrupt/game.dat" bs=1 seek=$((size - 4)) conv=notrunc 2>/dev/null
"$BIN/install" --unattended --target "$T/x3" "$T/corrupt" 2>"$T/err"
rc=$?
check "damaged entry fails the check: $(cat "$T/err")" '[ $rc -eq 1 ] && grep -q "ファイルの内容が正しくありません" "$T/err"'
"$BIN/install" --unattended --target /proc/vell-install-test "$T/medium" 2>"$T/err"
rc=$?
check "unwritable target: $(cat "$T/err")" '[ $rc -eq 1 ] && grep -q "^install: " "$T/err"'
"$BIN/install" --unattended --target "$T/inst5" "$T/nothing" 2>"$T/err"
rc=$?
check "no source" '[ $rc -eq 1 ] && grep -q "インストール設定ファイルがありません" "$T/err"'
mkdir -p "$T/broken_inst" && printf 'is108\x05' >"$T/broken_inst/install.dat" && echo keep >"$T/broken_inst/game.dat"
"$BIN/install" --unattended --remove "$T/broken_inst" 2>"$T/err"
rc=$?
check "removing with a damaged record: $(cat "$T/err")" '[ $rc -eq 1 ] && grep -q "^install: " "$T/err" && [ -f "$T/broken_inst/game.dat" ]'
"$BIN/install" --unattended --remove "$T/medium" 2>"$T/err"
rc=$?
check "removing a medium is refused" '[ $rc -eq 1 ] && [ -f "$T/medium/game.dat" ]'
"$BIN/install" --unattended --target "$T/x" --disc 0=foo "$T/medium" 2>/dev/null
rc=$?
check "bad --disc" '[ $rc -eq 1 ]'

# A full disk (a file-size limit): the old installation stays playable.
"$BIN/install" --unattended --target "$T/full" "$T/medium" 2>/dev/null
rc=$?
head -c 3000000 /dev/urandom >"$T/src/big.bin"
medium "$T/src" "$T/bigmedium"
(ulimit -f 1024; "$BIN/install" --unattended --target "$T/full" "$T/bigmedium" 2>"$T/err")
rc=$?
check "full disk exits 1: $(cat "$T/err")" '[ $rc -eq 1 ] && grep -q "ファイルが作成できません" "$T/err"'
check "no work files left after a full disk" '! ls "$T/full" | grep -q "~"'
out=$(play "$T/full" 'SCENE\start.txt')
check "old installation still plays: $out" 'grep -q "size=6" <<<"$out"'
"$BIN/install" --unattended --remove "$T/full" >/dev/null 2>&1
rc=$?
rm "$T/src/big.bin"

# SIGTERM cancels: the copy stops at the next entry, exit 2, the old installation stays.
"$BIN/install" --unattended --target "$T/cancel" "$T/medium" 2>/dev/null
mkdir -p "$T/many"
for i in $(seq -w 1 400); do head -c 262144 /dev/urandom >"$T/many/e$i.bin"; done
cp "$T/medium/install.dat" "$T/many_medium_install.dat"
mkdir -p "$T/many_medium" && mv "$T/many_medium_install.dat" "$T/many_medium/install.dat"
"$BIN/vellc" pack "$T/many" -o "$T/many_medium/game.dat" >/dev/null
"$BIN/install" --unattended --target "$T/cancel" "$T/many_medium" 2>"$T/err" &
pid=$!
for _ in $(seq 1 2000); do grep -q "^copy: 2/" "$T/err" 2>/dev/null && break; sleep 0.005; done
kill -TERM $pid
wait $pid
rc=$?
check "SIGTERM cancels with exit 2: $(tail -2 "$T/err")" '[ $rc -eq 2 ] && ! grep -q "^copy: 400/400" "$T/err"'
check "no work files left after a cancel" '! ls "$T/cancel" | grep -q "~"'
out=$(play "$T/cancel" 'SCENE\start.txt')
check "the old installation still plays after a cancel: $out" 'grep -q "size=6" <<<"$out"'
"$BIN/install" --unattended --remove "$T/cancel" >/dev/null 2>&1

# A title full of the characters no file name may have.
game "$T/oddsrc" 'odd'
# The title a/b\c:d*e?f"g<h>i|j, written as the settings text quotes it.
sed -i 's/^title=.*/title="a\/b\\\\c:d*e?f\\"g<h>i|j"/' "$T/oddsrc/install.dat.txt"
medium "$T/oddsrc" "$T/oddmedium"
"$BIN/install" --unattended --target "$T/odd" "$T/oddmedium" 2>"$T/err"
rc=$?
check "odd title installs: $(cat "$T/err")" '[ $rc -eq 0 ]'
"$BIN/install" --unattended --remove "$T/odd" 2>"$T/err"
rc=$?
check "odd title removes: $(cat "$T/err") $(ls -A "$T/odd" "$XDG_DATA_HOME"/applications 2>&1)" '[ $rc -eq 0 ] && [ ! -e "$T/odd" ] && ! ls "$XDG_DATA_HOME"/applications/*.desktop >/dev/null 2>&1'

echo "install_cli: $pass passed, $failed failed"
[ "$failed" -eq 0 ]
