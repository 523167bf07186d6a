#!/bin/bash
# vellc expr compile / run: readable operations, stored bytes, results and the variable dump.
set -eu
VELLC="$1"
fail() { echo "$1"; echo "--- got:"; echo "$2"; exit 1; }

out=$("$VELLC" expr compile 'a = b + 2.5')
[ "$out" = "$(printf '0\tocPlus\t____0\tname:b, float:2.5\n1\tocTo\ta\tname:____0')" ] || fail "compile listing" "$out"

out=$("$VELLC" expr compile 'a = 1' --hex)
[ "$out" = "01000000010100000061010000000101000000" ] || fail "compile --hex" "$out"

out=$("$VELLC" expr compile 'a = b = c' || true)
[ "$out" = "$(printf 'error\t構文エラー')" ] || fail "compile error" "$out"

out=$("$VELLC" expr run 'a = a + b * 2' --var a=int:1 --var b=int:3)
[ "$out" = "$(printf 'result\tnone\na\tint\t7\nb\tint\t3')" ] || fail "run assignment" "$out"

out=$("$VELLC" expr run 'Copy(名前, 2, 2) ++ "本"' --var '名前=str:abcdef' --var 'm=int[2,3]' --var 'f=flag:TRUE' --var 'x=float:0.1')
[ "$out" = "$(printf 'result\tstr\tbc本\nf\tflag\tTRUE\nm\tint\t[2,3]0|0|0|0|0|0\nx\tfloat\t0.1\n名前\tstr\tabcdef')" ] || fail "run call" "$out"

out=$("$VELLC" expr run '"a|b\\\\c" ++ "\n"')
[ "$out" = "$(printf 'result\tstr\ta\\|b\\\\\\\\c\\n')" ] || fail "run escapes" "$out"

out=$("$VELLC" expr run 'a = (1' --var a=int:4 || true)
[ "$out" = "$(printf 'error\t構文エラー\na\tint\t4')" ] || fail "run compile error" "$out"

out=$("$VELLC" expr run 'missing + 1' 2>/dev/null)
[ "$out" = "$(printf 'result\tnone')" ] || fail "run execution error" "$out"
echo ok
