#!/usr/bin/env bash
# A game plays a standard MIDI file that no one here wrote: the recording port logs what the
# sequencer sends at game times, and without it the synthesizer is heard in the captured mix.
set -euo pipefail
bin=$1
mid=/usr/share/planetblupi/music/music000.mid
if [ ! -f "$mid" ]; then echo "skipped: $mid not installed"; exit 0; fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/src"
printf 'title="Midi"\nwidth=320\nheight=240\nstart="start.vsb"\n' > "$dir/src/vell.vpb.txt"
printf 'Sound+ PR_NAME={"bgm"} PR_SOURCE={"music000.mid"}\nWait time={3000}\n' > "$dir/src/start.vsb.txt"
cp "$mid" "$dir/src/"
"$bin/vellc" game build "$dir/src" -o "$dir/game" >/dev/null
"$bin/VellPlayer" --headless --fixed-delta 16 --ticks 200 --midi-out "$dir/midi.txt" "$dir/game" 2>/dev/null
# Every line is TIME_MS then bytes; the times never go back and stay inside the 3.2 s played.
awk 'BEGIN { last = -1 }
     { if ($1 !~ /^[0-9]+$/ || $1 < last || $1 > 3200 || NF < 2) { print "bad line " NR ": " $0; exit 1 }
       for (i = 2; i <= NF; ++i) if ($i !~ /^[0-9A-F][0-9A-F]$/) { print "bad byte " NR ": " $0; exit 1 }
       last = $1; ++n }
     END { if (n < 20) { print "only " n " events"; exit 1 } }' "$dir/midi.txt"
grep -q ' 9[0-9A-F] ' "$dir/midi.txt" || { echo "no note-on sent"; exit 1; }
"$bin/VellPlayer" --headless --fixed-delta 16 --ticks 200 --audio-out "$dir/mix.wav" "$dir/game" 2>/dev/null
if ls /usr/share/sounds/sf2/*.sf2 >/dev/null 2>&1; then
  rms=$(sox "$dir/mix.wav" -n stat 2>&1 | awk '/RMS +amplitude/ { print $3 }')
  awk -v r="$rms" 'BEGIN { exit !(r > 0.01) }' || { echo "the synthesizer is silent (RMS $rms)"; exit 1; }
fi
# Recording the messages does not silence them: with --midi-out and --audio-out together the
# record is the same and the synthesizer is still heard in the capture.
"$bin/VellPlayer" --headless --fixed-delta 16 --ticks 200 --midi-out "$dir/midi2.txt" --audio-out "$dir/mix2.wav" "$dir/game" 2>/dev/null
cmp -s "$dir/midi.txt" "$dir/midi2.txt" || { echo "the record changes when the mix is captured"; exit 1; }
if ls /usr/share/sounds/sf2/*.sf2 >/dev/null 2>&1; then
  rms=$(sox "$dir/mix2.wav" -n stat 2>&1 | awk '/RMS +amplitude/ { print $3 }')
  awk -v r="$rms" 'BEGIN { exit !(r > 0.01) }' || { echo "recorded MIDI is silent in the capture (RMS $rms)"; exit 1; }
fi
echo "midi player: ok"
