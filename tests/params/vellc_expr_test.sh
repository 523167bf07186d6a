#!/bin/bash
# vellc expr compile / run: readable operations, stored bytes, results and the variable dump.
set -eu
VELLC="$1"
ERR=$(mktemp)
trap 'rm -f "$ERR"' EXIT
fail() { echo "$1"; echo "--- got:"; echo "$2"; exit 1; }

out=$("$VELLC" expr compile 'a = b + 2.5')
[ "$out" = "$(printf '0\tocPlus\t____0\tname:b, float:2.5\n1\tocTo\ta\tname:____0')" ] || fail "compile listing" "$out"

out=$("$VELLC" expr compile 'a = 1' --hex)
[ "$out" = "01000000010100000061010000000101000000" ] || fail "compile --hex" "$out"

# Errors go to stderr (naming the text) and fail the command; stdout keeps only results.
rc=0; out=$("$VELLC" expr compile 'a = b = c' 2>"$ERR") || rc=$?
[ "$rc" = 1 ] && [ -z "$out" ] || fail "compile error: rc $rc, stdout" "$out"
[ "$(cat "$ERR")" = 'vellc: "a = b = c": 構文エラー' ] || fail "compile error on stderr" "$(cat "$ERR")"

out=$("$VELLC" expr run 'a = a + b * 2' --var a=int:1 --var b=int:3)
[ "$out" = "$(printf 'result\tnone\na\tint\t7\nb\tint\t3')" ] || fail "run assignment" "$out"

out=$("$VELLC" expr run 'Copy(名前, 2, 2) ++ "本"' --var '名前=str:abcdef' --var 'm=int[2,3]' --var 'f=flag:TRUE' --var 'x=float:0.1')
[ "$out" = "$(printf 'result\tstr\tbc本\nf\tflag\tTRUE\nm\tint\t[2,3]0|0|0|0|0|0\nx\tfloat\t0.1\n名前\tstr\tabcdef')" ] || fail "run call" "$out"

out=$("$VELLC" expr run '"a|b\\\\c" ++ "\n"')
[ "$out" = "$(printf 'result\tstr\ta\\|b\\\\\\\\c\\n')" ] || fail "run escapes" "$out"

rc=0; out=$("$VELLC" expr run 'a = (1' --var a=int:4 2>"$ERR") || rc=$?
[ "$rc" = 1 ] && [ "$out" = "$(printf 'a\tint\t4')" ] || fail "run compile error: rc $rc, stdout" "$out"
[ "$(cat "$ERR")" = 'vellc: "a = (1": 構文エラー' ] || fail "run compile error on stderr" "$(cat "$ERR")"

rc=0; out=$("$VELLC" expr run 'missing + 1' 2>"$ERR") || rc=$?
[ "$rc" = 1 ] && [ "$out" = "$(printf 'result\tnone')" ] || fail "run execution error: rc $rc, stdout" "$out"
grep -q 'evaluation stopped' "$ERR" || fail "run execution error on stderr" "$(cat "$ERR")"
rc=0; "$VELLC" expr run '1/0' >/dev/null 2>"$ERR" || rc=$?
[ "$rc" = 1 ] && grep -q 'Division by zero' "$ERR" || fail "1/0: rc $rc" "$(cat "$ERR")"
echo ok
