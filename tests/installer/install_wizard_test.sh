#!/bin/bash
# The installer's windows under Xvfb, driven by --wizard-script: every page of a full
# installation from the first disc of a two-disc set (started from the start menu of an
# installer with its archive appended) and of a removal, with a screenshot of each page.
# Usage: install_wizard_test.sh BINDIR [SHOTDIR]
set -u
BIN=$(cd "$1" && pwd)
if ! command -v xvfb-run >/dev/null; then
  echo "install_wizard: xvfb-run is missing (scripts/deps.sh installs it); skipped"
  exit 0
fi
T=$(mktemp -d /tmp/vell_install_wizard.XXXXXX)
[ -n "${KEEP:-}" ] || trap 'rm -rf "$T"' EXIT
SHOTS=${2:-$T/shots}
mkdir -p "$SHOTS"
export XDG_DATA_HOME=$T/home/data XDG_CONFIG_HOME=$T/home/config VELL_KEYSTORE_DIR=$T/keys
pass=0 failed=0
check() { if eval "$2"; then pass=$((pass + 1)); else echo "FAIL: $1"; failed=$((failed + 1)); fi; }
x() { timeout 180 xvfb-run -a -n $(($$ % 20000 + 100)) -s "-screen 0 1024x768x24" "$@"; }

for disc in 0 1; do
  src=$T/src$disc
  mkdir -p "$src/scene"
  printf 'title="Wizard"\nwidth=320\nheight=240\nstart="start.vsb"\n' >"$src/vell.vpb.txt"
  printf 'Label "idle"\nWait time={1000}\nJump "start.vsb" target=:idle cond={TRUE}\n' >"$src/start.vsb.txt"
  cat >"$src/install.dat.txt" <<EOT
title="星の庭"
program="VellPlayer"
registry="Vell\\\\WizardTest"
readme="readme.txt"
rightlabel="Vell"
medium="ディスク"
disc=$disc
defaultfolder="<ProgramFiles>\\\\Vell\\\\Hoshi"
welcome="「星の庭」のセットアップへようこそ。"
licence="使用許諾契約書\n1. 本ソフトウェアの著作権は作者に帰属します。"
discsizes program=1000 data=300000 sound=20000 movie=0
discsizes program=0 data=300000 sound=0 movie=0
total program=1000 data=600000 sound=20000 movie=0
installlist "readme.txt"
EOT
  echo "disc $disc" >"$src/scene/disc$disc.txt"
done
# The backdrop's picture, read from the archive and tiled (a small checker board).
python3 - "$T/src0/back.qil.png" <<'EOP'
import struct, sys, zlib
w, h = 64, 48
rows = b"".join(b"\0" + b"".join(bytes([40 + 3 * x, 60 + 2 * y, 200 if (x // 16 + y // 16) % 2 else 120]) for x in range(w)) for y in range(h))
chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                              chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
EOP
printf 'backimage="back.qil"\nbackmode=2\n' >>"$T/src0/install.dat.txt"
"$BIN/vellc" game build "$T/src1" -o "$T/disc2" --archive >/dev/null
"$BIN/vellc" game build "$T/src0" -o "$T/tree" >/dev/null
echo "read me" >"$T/tree/readme.txt"
mkdir -p "$T/kit"
"$BIN/vellc" pack "$T/tree" -o "$T/kit/setup" --append-to "$BIN/install" >/dev/null
ln -s "$BIN/VellPlayer" "$T/kit/VellPlayer"
echo "read me" >"$T/kit/readme.txt"

s=$SHOTS
x "$T/kit/setup" --disc 2="$T/disc2" --wizard-script "shot $s/menu.png,install,wait-page Hello,shot $s/hello.png,next,shot $s/license.png,agree,next,shot $s/media.png,next,shot $s/file.png,uncheck sound,next,folder $T/inst,shot $s/seldir.png,next,shot $s/confirm.png,next,wait-page copy,shot $s/copy.png,wait-page exit,shot $s/exit.png,cancel" 2>"$T/err"
rc=$?
check "wizard installation exits 0: $(cat "$T/err")" '[ $rc -eq 0 ]'
check "the second disc was asked for" 'grep -q "^question: ディスク2を入れてからOKをクリックしてください | ok" "$T/err"'
check "installed from both discs" '"$BIN/vellc" list "$T/inst/game.dat" | grep -q disc1.txt && [ -f "$T/inst/readme.txt" ]'
echo save >"$T/inst/save.dat"
x "$BIN/install" --wizard-script "shot $s/uninst.png,check saves,next,wait-page delete,shot $s/delete.png,wait-page exit,shot $s/removed.png,cancel" "$T/inst" 2>"$T/err"
rc=$?
check "wizard removal exits 0: $(cat "$T/err")" '[ $rc -eq 0 ]'
check "installation removed with its saves" '[ ! -e "$T/inst" ]'
check "desktop entries removed" '! ls "$XDG_DATA_HOME"/applications/*.desktop >/dev/null 2>&1'

# Cancelling asks first; "no" stays, "yes" ends with exit 2 and installs nothing.
x "$T/kit/setup" "$T/kit" --wizard-script "answer no,cancel,shot $s/still.png,answer yes,cancel" 2>"$T/err"
rc=$?
check "cancel exits 2: $(cat "$T/err")" '[ $rc -eq 2 ] && [ $(grep -c "^question: インストールを中断しますか？" "$T/err") -eq 2 ]'

pages="menu hello license media file seldir confirm copy exit uninst delete removed"
for p in $pages; do
  check "screenshot $p" '[ -f "$s/$p.png" ] && [ $(stat -c %s "$s/$p.png") -gt 4000 ]'
done
check "every page looks different" '[ $(for p in $pages; do md5sum <"$s/$p.png"; done | sort -u | wc -l) -eq $(echo $pages | wc -w) ]'

echo "install_wizard: $pass passed, $failed failed"
[ "$failed" -eq 0 ]
