#!/bin/bash
# vellc's command-line conventions: usage errors exit 2 and failures 1 across the commands,
# --help prints a command's usage, errors name the file (never a library's wording), text
# sources keep every character or say which one they cannot, page dump refuses what is not a
# page, and a game extracted and built again is the identical archive.
set -u
BIN="$1"
V="$BIN/vellc"
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
failed=0
bad() { echo "FAIL: $1"; [ -n "${2:-}" ] && { echo "--- stderr:"; cat "$T/err"; }; failed=1; }

# run EXPECTED-RC ARGS...: runs vellc, stdout to $T/out, stderr to $T/err.
run() {
  local want=$1; shift
  "$V" "$@" > "$T/out" 2> "$T/err"
  local rc=$?
  [ "$rc" -eq "$want" ] || bad "vellc $* exited $rc, not $want" err
  # Whatever went wrong is said in the tool's words.
  if grep -q 'basic_filebuf\|std::\|what()' "$T/err"; then bad "vellc $*: library wording on stderr" err; fi
}

mkdir -p "$T/folder" "$T/folder.qil" "$T/src"
printf 'TextIns "星" box={"m"}\n' > "$T/ok.vsb.txt"
"$V" page compile "$T/ok.vsb.txt" -o "$T/ok.vsb" || bad "a plain page does not compile"

# ---- usage errors: 2, with a usage line or the wrong word on stderr
while IFS= read -r line; do
  [ -z "$line" ] && continue
  eval "set -- $line"
  run 2 "$@"
  [ -s "$T/err" ] || bad "vellc $line: nothing on stderr"
done <<LINES
page
page frobnicate
nosuchcommand
page compile
page compile "$T/ok.vsb.txt"
page compile "$T/ok.vsb.txt" -o "$T/x.vsb" --replace
page compile "$T/ok.vsb.txt" -o "$T/x.vsb" --replace '"'
page compile "$T/ok.vsb.txt" -o "$T/x.vsb" --replace €
page compile "$T/ok.vsb.txt" -o "$T/x.vsb" --replace ab
page compile a b -o c
page dump
project compile "$T/ok.vsb.txt"
installset dump
pack
pack "$T/folder"
pack "$T/folder" -o "$T/x.dat" --format 7
pack "$T/folder" -o
list
extract "$T/x.dat"
verify
expr compile
expr run
game build
game build "$T/src"
game build "$T/src" -o "$T/g" --replace '{'
text render
text dump
qil info
wipe
dibx pattern
prevmenu dump
save list
film
film dump
film dump a b
film compile "$T/ok.vsb.txt"
film compile -o "$T/x.vcn"
LINES
run 2 page
grep -q 'page compile SRC -o PAGE.vsb' "$T/err" && grep -q 'page dump PAGE.vsb' "$T/err" || bad "vellc page: no usage of its subcommands" err

# ---- --help: the command's usage on stdout, exit 0
for cmd in "page" "page compile" "pack" "expr run" "game build" "save dump" "wipe" "film dump" "film compile"; do
  for h in --help -h; do
    run 0 $cmd $h
    grep -q "vellc $cmd" "$T/out" || { bad "vellc $cmd $h: no usage on stdout"; cat "$T/out"; }
  done
done
run 0 page compile --help
grep -qx 'usage: vellc page compile SRC -o PAGE.vsb \[--replace CHAR\]' "$T/out" || { bad "page compile --help"; cat "$T/out"; }
run 0 help
grep -q 'page compile' "$T/out" || bad "vellc help lists no commands"

# ---- failures: 1, naming the file; a folder where a file belongs says so
while IFS='|' read -r what args; do
  [ -z "$what" ] && continue
  eval "set -- $args"
  run 1 "$@"
  grep -qF -- "$what" "$T/err" || bad "vellc $args: stderr does not say \"$what\"" err
done <<LINES
$T/missing.vsb|page dump "$T/missing.vsb"
$T/folder: is a folder|page dump "$T/folder"
$T/folder: is a folder|page compile "$T/folder" -o "$T/x.vsb"
$T/folder: is a folder|project dump "$T/folder"
$T/folder: is a folder|installset compile "$T/folder" -o "$T/x.dat"
$T/folder: is a folder|list "$T/folder"
$T/folder: is a folder|verify "$T/folder"
$T/missing.dat|list "$T/missing.dat"
$T/folder: is a folder|save list "$T/folder"
$T/folder: is a folder|save dump "$T/folder" 0
$T/folder.qil": it is a folder|qil info "$T/folder.qil"
$T/folder": it is a folder|text compile "@$T/folder" -o "$T/x.bin"
$T/folder|prevmenu dump "$T/folder"
$T/folder|text dump "$T/folder"
$T/missing.vsb.txt|page compile "$T/missing.vsb.txt" -o "$T/x.vsb"
$T/folder: is a folder|film dump "$T/folder"
$T/ok.vsb: not a film|film dump "$T/ok.vsb"
$T/ok.vsb.txt:1:|film compile "$T/ok.vsb.txt" -o "$T/x.vcn"
$T/missing.txt|film compile "$T/missing.txt" -o "$T/x.vcn"
LINES

# ---- expressions: the compile error on stderr, a failed evaluation fails
run 1 expr compile "1 +"
[ -s "$T/out" ] && bad "expr compile \"1 +\": output on stdout"
grep -q '構文エラー' "$T/err" || bad "expr compile \"1 +\": no error on stderr" err
run 1 expr run "1/0"
grep -q 'Division by zero\|ゼロ' "$T/err" || bad "expr run 1/0: no reason on stderr" err
run 0 expr run "1+1"

# ---- pack into a missing folder names the archive asked for, in readable UTF-8
mkdir -p "$T/pk"; echo x > "$T/pk/a.txt"
run 1 pack "$T/pk" -o "$T/ない/アーカイブ.dat"
grep -qF "$T/ない/アーカイブ.dat" "$T/err" || bad "pack into a missing folder: the archive is not named" err
[ ! -e "$T/ない" ] || bad "pack made the missing folder"

# ---- page compile keeps every character or says which it cannot hold
printf 'TextIns "BOM" box={"m"}\n' > "$T/plain.vsb.txt"
printf '\xef\xbb\xbfTextIns "BOM" box={"m"}\n' > "$T/bom.vsb.txt"
run 0 page compile "$T/plain.vsb.txt" -o "$T/plain.vsb"
run 0 page compile "$T/bom.vsb.txt" -o "$T/bom.vsb"
cmp -s "$T/plain.vsb" "$T/bom.vsb" || bad "a byte-order mark changes the page"
printf '# café: a comment may hold anything\nTextIns "ok" box={"m"}\nTextIns "€ ü é 😀" box={"m"}\n' > "$T/nonsjis.vsb.txt"
run 1 page compile "$T/nonsjis.vsb.txt" -o "$T/n.vsb"
[ ! -e "$T/n.vsb" ] || bad "a page was written despite the error"
for want in "nonsjis.vsb.txt:3:10: \"€\" (U+20AC)" "nonsjis.vsb.txt:3:12: \"ü\"" "nonsjis.vsb.txt:3:14: \"é\"" "nonsjis.vsb.txt:3:16: \"😀\" (U+1F600)" "--replace"; do
  grep -qF -- "$want" "$T/err" || bad "page compile: stderr lacks $want" err
done
grep -q 'café' "$T/err" && bad "page compile: the comment was checked" err
run 0 page compile "$T/nonsjis.vsb.txt" -o "$T/n.vsb" --replace '?'
grep -q '4 characters' "$T/err" || bad "page compile --replace: the replacements are not counted" err
run 0 page dump "$T/n.vsb"
grep -qF 'TextIns "? ? ? ?"' "$T/out" || { bad "page compile --replace ?: wrong text"; cat "$T/out"; }
run 0 page compile "$T/nonsjis.vsb.txt" -o "$T/n.vsb" --replace '・'
run 0 page dump "$T/n.vsb"
grep -qF 'TextIns "・ ・ ・ ・"' "$T/out" || { bad "page compile --replace ・: wrong text"; cat "$T/out"; }
# game build checks its sources the same way
mkdir -p "$T/gsrc"
printf 'title="T"\nwidth=320\nheight=240\nstart="start.vsb"\n' > "$T/gsrc/vell.vpb.txt"
cp "$T/nonsjis.vsb.txt" "$T/gsrc/start.vsb.txt"
run 1 game build "$T/gsrc" -o "$T/gout"
grep -qF 'start.vsb.txt:3:10:' "$T/err" || bad "game build: the character is not placed" err
run 0 game build "$T/gsrc" -o "$T/gout" --replace '?'
# game build compiles films given as text (the demo's opening), and names a broken one
cat > "$T/gsrc/op.vcn.txt" <<'FILM'
signature VellCinema
version 109
size 64 48
background 255
offset_positions 0
origin 0 0
loop_frame 0
tracks 1

track wipe
parent -1
duration 10
editor_word 0
start 0
cycle 0
priority 0
flip_h 0
flip_v 0
other_base 0
wipe_kind 1
mask ""
param1 0
param2 0
reverse 0
FILM
run 0 game build "$T/gsrc" -o "$T/gout" --replace '?'
[ -f "$T/gout/op.vcn.txt" ] && bad "game build: the film's text was copied"
run 0 film dump "$T/gout/op.vcn" -o "$T/op.again.txt"
grep -q '^wipe_kind 1$' "$T/op.again.txt" || bad "game build: the film was not compiled" err
sed -i 's/^tracks 1$/tracks 2/' "$T/gsrc/op.vcn.txt"
run 1 game build "$T/gsrc" -o "$T/gout" --replace '?'
grep -qF 'op.vcn.txt:' "$T/err" || bad "game build: a broken film is not named" err
rm "$T/gsrc/op.vcn.txt"

# ---- page dump refuses what is not a page
printf 'hello, this is text\n' > "$T/text.txt"
: > "$T/empty"
printf 'ab' > "$T/short"
head -c 300 "$T/ok.vsb" > "$T/cut.vsb"
printf '\xc8\x00\x00\x00' > "$T/v200.vsb"
"$V" pack "$T/pk" -o "$T/some.dat" > /dev/null
for f in text.txt empty short some.dat; do
  run 1 page dump "$T/$f"
  grep -qF "$T/$f: not a page" "$T/err" || bad "page dump $f: not refused as no page" err
  [ -s "$T/out" ] && bad "page dump $f: printed something"
done
if [ "$(stat -c %s "$T/ok.vsb")" -gt 300 ]; then run 1 page dump "$T/cut.vsb"; fi
printf '\x66\x00\x00\x00\x01' > "$T/v102.vsb"
run 1 page dump "$T/v102.vsb"
grep -qF "$T/v102.vsb: a page of version 102, older than the player reads (103 to 116)" "$T/err" || bad "an old page is not named as such" err
run 0 page dump "$T/ok.vsb"
grep -q 'TextIns "星"' "$T/out" || bad "page dump of a page"
run 0 page dump "$T/v200.vsb"
grep -q 'page version=200' "$T/out" || bad "a newer page (its version alone) is no longer dumped"

# ---- the translation round: extract, pages to text, build again: the identical archive
mkdir -p "$T/game/画像"
printf 'title="Round"\nwidth=320\nheight=240\nstart="start.vsb"\n' > "$T/game/vell.vpb.txt"
printf 'title="Round"\nfullinstall=1\n' > "$T/game/install.dat.txt"
printf 'TextIns "夜の丘で" box={"m"}\nWait time={100}\nTextIns "星が降る" box={"m"}\n' > "$T/game/start.vsb.txt"
printf 'Calc {a = 1}\n' > "$T/game/画像/sub.vsb.txt"
head -c 5000 /dev/urandom > "$T/game/画像/noise.bin"
seq 1 3000 > "$T/game/data.txt"
archives=("$T/built/game.dat")
"$V" game build "$T/game" -o "$T/built" --archive > /dev/null || bad "the round's game does not build"
demo="$BIN/../demo/game.dat"
[ -f "$demo" ] && archives+=("$demo")
n=0
for a in "${archives[@]}"; do
  n=$((n + 1))
  w="$T/round$n"
  "$V" extract "$a" -o "$w/src" > /dev/null || { bad "extract $a"; continue; }
  while IFS= read -r -d '' p; do
    "$V" page dump "$p" -o "$p.txt" && rm "$p" || bad "page dump $p"
  done < <(find "$w/src" -name '*.vsb' -print0)
  run 0 game build "$w/src" -o "$w/out" --archive
  cmp -s "$a" "$w/out/game.dat" || bad "an untouched extraction of $a rebuilt with game build differs"
done

[ "$failed" -eq 0 ] && echo "vellc cli: ok"
exit $failed
