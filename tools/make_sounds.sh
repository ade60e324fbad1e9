#!/usr/bin/env bash
# Regenerates the 92 built-in sounds under sounds/<pack>/ from speech synthesis (espeak-ng),
# tone and noise synthesis and effects (sox) and MP3 encoding (lame).
# Deterministic: noise uses a fixed seed (sox -R), no tags carry dates, so a rerun gives the
# same bytes. Each pack is brought to one loudness so no sound of a pack jumps out.
# Usage: tools/make_sounds.sh [output folder]   (default: sounds/ in the repository)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/sounds}
work=$(mktemp -d /tmp/tamboro-sounds.XXXXXX)
trap 'rm -rf "$work"' EXIT

rate=44100
SOX=(sox -R -V1)

# Speech: text, espeak-ng voice, pitch (0-99), speed (words/min) -> mono wav at $rate.
say() { # out text voice pitch speed
  espeak-ng -v "$3" -p "$4" -s "$5" -w "$work/raw.wav" "$2"
  "${SOX[@]}" "$work/raw.wav" -r $rate -c 1 "$1" silence 1 0.01 0.5% reverse silence 1 0.01 0.5% reverse
}

# Brings a sound to the pack's loudness (RMS level in dB), with a limiter instead of clipping,
# a short fade-out, trimmed to at most 2.9 s.
normalise() { # in out target_rms_db
  local rms
  rms=$("${SOX[@]}" "$1" -n stats 2>&1 | awk '/^RMS lev dB/ {print $4}')
  local delta
  delta=$(awk -v t="$3" -v r="$rms" 'BEGIN { printf "%.2f", t - r }')
  "${SOX[@]}" "$1" "$2" trim 0 2.9 gain -l "$delta" fade t 0.005 -0 0.05
}

encode() { # wav pack n
  mkdir -p "$out/$2"
  lame --quiet --noreplaygain -m m -b 80 --resample 44.1 "$1" "$out/$2/$2-sound-$3.mp3"
}

finish() { # wav pack n target_rms_db
  normalise "$1" "$work/norm.wav" "$4"
  encode "$work/norm.wav" "$2" "$3"
}

# ---- sexy: playful flirting in three voices, with a warm room around it ----
sexy_lines=(
  "Ooh, yes" "Oh my" "Well, hello there" "Mmm, nice" "Oh la la"
  "Do it again" "Again, please" "Ooh, careful" "So bold" "Ooh, cheeky"
  "Oh, stop it" "Not so rough" "Ooh, gently" "Hey, handsome" "Oh, darling"
  "What a touch" "Oh, behave" "Ooh, you" "Mmm, more" "Oh, hi there"
)
sexy_voices=("en-us+f2 60 120" "en+f4 45 115" "en-us+m3 30 110")
n=0
for v in "${sexy_voices[@]}"; do
  read -r voice pitch speed <<<"$v"
  for line in "${sexy_lines[@]}"; do
    n=$((n + 1))
    say "$work/s.wav" "$line" "$voice" "$pitch" "$speed"
    "${SOX[@]}" "$work/s.wav" "$work/fx.wav" pad 0.02 0.3 reverb 30 50 40 bass +3
    finish "$work/fx.wav" sexy $n -17
  done
done

# ---- halo: a choir-like chord that swells and shimmers, a different chord each time ----
halo_chords=(
  "261.63 329.63 392.00 523.25" "293.66 369.99 440.00 587.33" "329.63 415.30 493.88 659.26"
  "349.23 440.00 523.25 698.46" "392.00 493.88 587.33 783.99" "440.00 554.37 659.26 880.00"
  "246.94 311.13 369.99 493.88" "220.00 277.18 329.63 440.00" "196.00 246.94 293.66 392.00"
)
halo_words=("Ahh" "Hallelujah" "Ahh" "Glory" "Ahh" "Heavenly" "Ahh" "Hallelujah" "Ooh")
for i in "${!halo_chords[@]}"; do
  n=$((i + 1))
  tones=()
  for f in ${halo_chords[$i]}; do tones+=(sine "$f"); done
  len=$(awk -v i="$i" 'BEGIN { printf "%.2f", 1.8 + (i % 3) * 0.3 }')
  "${SOX[@]}" -n -r $rate "$work/pad.wav" synth "$len" "${tones[@]}" remix - \
    tremolo 5.5 25 chorus 0.6 0.9 55 0.4 0.25 2 -s fade q 0.5 "$len" 0.8 gain -n -6
  say "$work/v.wav" "${halo_words[$i]}" "en+f5" $((70 + i * 3)) 90
  "${SOX[@]}" "$work/v.wav" "$work/v2.wav" pad 0.25 0 gain -8
  "${SOX[@]}" -m "$work/pad.wav" "$work/v2.wav" "$work/mix.wav" reverb 80 50 100 trim 0 "$len"
  finish "$work/mix.wav" halo $n -18
done

# ---- pain: a cartoon bonk followed by a complaint ----
pain_lines=("Ouch!" "Ow!" "Oof!" "Yikes!" "Ow, ow, ow!" "Hey, that hurts!" "Argh!" "Ouchie!" "Owie!" "Easy there!")
pain_voices=("en+m1" "en-us+f3" "en+m4" "en+f1" "en-us+m2" "en+f2" "en+m7" "en-us+f4" "en+m5" "en+f5")
for i in "${!pain_lines[@]}"; do
  n=$((i + 1))
  hi=$((700 + i * 60))
  "${SOX[@]}" -n -r $rate "$work/bonk.wav" synth 0.14 sine "$hi-140" fade q 0 0.14 0.1 gain -3
  say "$work/v.wav" "${pain_lines[$i]}" "${pain_voices[$i]}" $((40 + i * 4)) 170
  "${SOX[@]}" "$work/bonk.wav" "$work/v.wav" "$work/cat.wav"
  finish "$work/cat.wav" pain $n -16
done

# ---- combo_hit: punches that stack up, with an announcer ----
combo_lines=("Combo!" "Double hit!" "Triple hit!" "Super combo!" "Ultra combo!")
for i in "${!combo_lines[@]}"; do
  n=$((i + 1))
  hits=()
  for k in $(seq 0 "$i"); do
    "${SOX[@]}" -n -r $rate "$work/h$k.wav" synth 0.11 sine "$((160 + k * 25))-45" synth 0.11 whitenoise mix \
      lowpass $((2500 + k * 400)) fade q 0 0.11 0.09 pad 0 0.03
    hits+=("$work/h$k.wav")
  done
  "${SOX[@]}" "${hits[@]}" "$work/hits.wav"
  say "$work/v.wav" "${combo_lines[$i]}" "en-us+m3" 35 190
  "${SOX[@]}" "$work/v.wav" "$work/v2.wav" echo 0.8 0.7 90 0.3 overdrive 6 gain -4
  "${SOX[@]}" "$work/hits.wav" "$work/v2.wav" "$work/cat.wav"
  finish "$work/cat.wav" combo_hit $n -14
done

# ---- evil_laugh: a deep villain's laugh in a big hall ----
laughs=("Mwa ha ha ha ha!" "Muha ha ha ha, ha!" "Heh heh heh, ha ha ha!" "Bwa ha ha ha ha ha!")
laugh_voices=("en+m3" "en-us+m1" "en+m7" "en+m2")
for i in "${!laughs[@]}"; do
  n=$((i + 1))
  say "$work/v.wav" "${laughs[$i]}" "${laugh_voices[$i]}" $((5 + i * 6)) $((130 - i * 8))
  "${SOX[@]}" "$work/v.wav" "$work/fx.wav" pitch -$((350 + i * 60)) bass +6 pad 0 0.6 reverb 70 40 100 \
    echo 0.8 0.6 180 0.25
  finish "$work/fx.wav" evil_laugh $n -16
done

# ---- fart: a cartoon whoopee cushion, then a sheepish word ----
fart_words=("Oops!" "Excuse me!" "Pardon me!" "Whoops!")
for i in "${!fart_words[@]}"; do
  n=$((i + 1))
  len=$(awk -v i="$i" 'BEGIN { printf "%.2f", 0.7 + i * 0.18 }')
  "${SOX[@]}" -n -r $rate "$work/buzz.wav" synth "$len" square "$((95 - i * 8))-$((55 - i * 4))" \
    synth "$len" brownnoise amod 40 tremolo $((22 + i * 5)) 70 lowpass 520 \
    fade q 0.02 "$len" 0.25 gain -n -2
  say "$work/v.wav" "${fart_words[$i]}" "en-us+f3" $((55 + i * 8)) 150
  "${SOX[@]}" "$work/buzz.wav" "$work/v.wav" "$work/cat.wav" pad 0 0.1
  finish "$work/cat.wav" fart $n -15
done

echo "make_sounds: wrote 92 sounds to $out" >&2
