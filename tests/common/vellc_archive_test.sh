#!/bin/bash
# vellc pack / list / extract / verify round trip on a folder tree with Japanese names.
set -eu
VELLC="$1"
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
mkdir -p "$T/src/画像/表示" "$T/src/ソフト" "$T/src/Sound"
printf 'hello' > "$T/src/画像/表示/テスト.txt"
seq 1 20000 > "$T/src/Data.TXT"
head -c 70000 /dev/urandom > "$T/src/ソフト/乱数.bin"
head -c 3000 /dev/zero > "$T/src/Sound/bgm01.ogg"
: > "$T/src/empty.txt"

for fmt in 0 100 101 102; do
  "$VELLC" pack "$T/src" -o "$T/g$fmt.dat" --format $fmt > /dev/null
  "$VELLC" list "$T/g$fmt.dat" > "$T/list$fmt"
  [ "$(wc -l < "$T/list$fmt")" -eq 5 ] || { echo "format $fmt: wrong entry count"; cat "$T/list$fmt"; exit 1; }
  grep -q "^画像\\\\表示\\\\テスト.txt	" "$T/list$fmt" || { echo "format $fmt: name missing"; exit 1; }
  "$VELLC" verify "$T/g$fmt.dat" > /dev/null
  rm -rf "$T/out"
  "$VELLC" extract "$T/g$fmt.dat" -o "$T/out" > /dev/null
  diff -r "$T/src" "$T/out"
done
# The media file is stored, the text compressed (format 102).
grep -q "^Sound\\\\bgm01.ogg	3000	stored	" "$T/list102" || { echo "ogg not stored"; exit 1; }
grep -q "^Data.TXT	[0-9]*	zlib	" "$T/list102" || { echo "text not compressed"; exit 1; }

# Extract by name.
rm -rf "$T/one"
"$VELLC" extract "$T/g102.dat" 'ソフト\乱数.bin' -o "$T/one" > /dev/null
cmp "$T/src/ソフト/乱数.bin" "$T/one/ソフト/乱数.bin"

# Appended to an executable.
printf 'EXECUTABLE' > "$T/exe"
"$VELLC" pack "$T/src" -o "$T/app" --append-to "$T/exe" > /dev/null
[ "$(head -c 10 "$T/app")" = "EXECUTABLE" ] || { echo "executable not copied"; exit 1; }
[ "$(tail -c 2 "$T/app")" = "ve" ] || { echo "no trailer"; exit 1; }
rm -rf "$T/out"
"$VELLC" extract "$T/app" -o "$T/out" > /dev/null
diff -r "$T/src" "$T/out"

# A damaged entry: verify fails and names it.
cp "$T/g102.dat" "$T/bad.dat"
size=$(stat -c %s "$T/bad.dat")
printf '\xff\xff\xff\xff' | dd of="$T/bad.dat" bs=1 seek=$((size - 4000)) conv=notrunc 2> /dev/null
if "$VELLC" verify "$T/bad.dat" 2> "$T/err"; then echo "verify passed a damaged archive"; exit 1; fi
grep -q "Data.TXT\|乱数.bin\|bgm01.ogg" "$T/err" || { echo "bad entry not named"; cat "$T/err"; exit 1; }

# Names that would leave the target folder are refused.
python3 - "$T/evil.dat" <<'PY'
import struct, sys
names = [b"..\\evil.txt"]
data = b"x"
out = struct.pack("<i", len(names))
for n in names:
    out += struct.pack("<i", len(n)) + n
base = len(out) + 4 * (len(names) + 1)
import zlib
z = zlib.compress(data)
out += struct.pack("<II", base, base + len(z)) + z
open(sys.argv[1], "wb").write(out)
PY
if "$VELLC" extract "$T/evil.dat" -o "$T/evil" 2> "$T/err"; then echo "extract accepted .."; exit 1; fi
grep -q 'refused' "$T/err" || { cat "$T/err"; exit 1; }
[ ! -e "$T/evil.txt" ] || { echo "file written outside"; exit 1; }
# A pack that fails half-way leaves the archive it would replace byte for byte as it was, and
# no temporary file behind: here the file size limit stops the writing (a full disk does the
# same), and an unreadable source file where permissions bind (not for root).
cp "$T/g102.dat" "$T/keep.dat"
if (ulimit -f 40; trap '' XFSZ; "$VELLC" pack "$T/src" -o "$T/keep.dat" > /dev/null 2> "$T/err"); then
  echo "pack past the size limit succeeded"; exit 1
fi
cmp "$T/g102.dat" "$T/keep.dat" || { echo "a failed pack changed the old archive"; exit 1; }
[ -z "$(ls -A "$T" | grep '~')" ] || { echo "temporary file left behind"; ls -A "$T"; exit 1; }
if [ "$(id -u)" -ne 0 ]; then
  cp -r "$T/src" "$T/src2"
  chmod 000 "$T/src2/Data.TXT"
  if "$VELLC" pack "$T/src2" -o "$T/keep.dat" > /dev/null 2> "$T/err"; then echo "pack of an unreadable file succeeded"; exit 1; fi
  cmp "$T/g102.dat" "$T/keep.dat" || { echo "a failed pack changed the old archive"; exit 1; }
  chmod 644 "$T/src2/Data.TXT"
fi
# A successful pack replaces it.
"$VELLC" pack "$T/src" -o "$T/keep.dat" --format 0 > /dev/null
cmp -s "$T/g102.dat" "$T/keep.dat" && { echo "pack did not replace the archive"; exit 1; }
cmp "$T/g0.dat" "$T/keep.dat" || { echo "replaced archive differs from a fresh one"; exit 1; }

echo "vellc archive commands ok"
