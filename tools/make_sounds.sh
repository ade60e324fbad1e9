#!/usr/bin/env bash
# Regenerates the 92 built-in sounds under sounds/<pack>/ and their credits, sounds/SOURCES.md,
# from recorded voices and sounds in Debian packages (fetched at pinned versions with
# `apt-get download` and unpacked, never installed), natural speech from Festival's HTS voice
# and Flite, a sampled choir rendered by FluidSynth, effects (sox) and MP3 encoding (lame).
# Deterministic: the sources are pinned, sox runs with a fixed seed (-R), the MP3s carry no tags,
# so a rerun gives the same bytes. Each pack is brought to one loudness so no sound jumps out.
# Needs the tools of scripts/install-tool-deps.sh and a current `apt-get update`.
# Usage: tools/make_sounds.sh [output folder]   (default: sounds/ in the repository)
# The downloaded packages are kept in $TAMBORO_SOUND_SOURCES (default ~/.cache/tamboro-sound-sources).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/sounds}
cache=${TAMBORO_SOUND_SOURCES:-${XDG_CACHE_HOME:-$HOME/.cache}/tamboro-sound-sources}
work=$(mktemp -d /tmp/tamboro-sounds.XXXXXX)
trap 'rm -rf "$work"' EXIT

rate=44100
SOX=(sox -R -V1)
die() { echo "make_sounds: $*" >&2; exit 1; }

# ---- sources ----

# Packages whose files become sounds, fetched and unpacked under $work/src/<package>.
declare -A fetched=(
  [hedgewars-data]=1.0.2-6
  [openarena-081-players]=0.8.5split-14
  [openarena-081-misc]=0.8.5split-14
  [fluid-soundfont-gm]=3.1-5.3
)
# Installed packages whose data or code shapes the bytes: the speech voices are sources, so a
# different version stops the run; the tools only warn.
declare -A voices=([festvox-us-slt-hts]=0.2010.10.25-4 [libflite1]=2.2-5)
declare -A tools=([festival]=1:2.5.0-9 [flite]=2.2-5 [fluidsynth]=2.3.1-2 [sox]=14.4.2+git20190427-3.5 [lame]=3.100-6)

installed_version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || true; }
for p in "${!voices[@]}"; do
  [[ $(installed_version "$p") == "${voices[$p]}" ]] ||
    die "needs $p ${voices[$p]} (installed: $(installed_version "$p")); run scripts/install-tool-deps.sh"
done
for p in "${!tools[@]}"; do
  [[ $(installed_version "$p") == "${tools[$p]}" ]] ||
    echo "make_sounds: $p is $(installed_version "$p"), not ${tools[$p]}: the bytes may differ" >&2
done

mkdir -p "$cache" "$work/src"
for p in "${!fetched[@]}"; do
  v=${fetched[$p]}
  deb="$cache/${p}_${v#*:}_all.deb"
  if [[ ! -f $deb ]]; then
    (cd "$cache" && apt-get download -q "$p=$v") ||
      die "cannot fetch $p=$v (run apt-get update; the pinned version must still be in the archive)"
  fi
  dpkg-deb -x "$deb" "$work/src/$p"
done
hedgewars=$work/src/hedgewars-data/usr/share/games/hedgewars/Data/Sounds
soundfont=$work/src/fluid-soundfont-gm/usr/share/sounds/sf2/FluidR3_GM.sf2
openarena=$work/src/openarena/sound
oa_pk3() { echo "$work/src/$1/usr/share/games/openarena/baseoa/$2"; }
unzip -q -o "$(oa_pk3 openarena-081-players pak2-players.pk3)" 'sound/player/*' -d "$work/src/openarena"
unzip -q -o "$(oa_pk3 openarena-081-misc pak6-misc.pk3)" 'sound/feedback/*' -d "$work/src/openarena"

# ---- credits ----

credits=$work/SOURCES.md
hedgewars_credit="hedgewars-data ${fetched[hedgewars-data]}|GFDL-1.3|2004-2006 Andrey Korotaev"
openarena_credit() { # package, who (from the package's CREDITS) -> credit
  echo "$1 ${fetched[$1]}|GPL-2+|2005-2012 OpenArena Team; $2"
}
festival_credit="festvox-us-slt-hts ${voices[festvox-us-slt-hts]} (festival ${tools[festival]})|EST-2003|2003 Carnegie Mellon University (voice of the CMU ARCTIC \"slt\" speaker)"
flite_credit="libflite1 ${voices[libflite1]} (flite ${tools[flite]})|CMU-Flite|1999-2001 Language Technologies Institute, Carnegie Mellon University (voice of the CMU ARCTIC \"rms\" speaker)"
fluid_credit="fluid-soundfont-gm ${fetched[fluid-soundfont-gm]}|Expat|2000-2002, 2008 Frank Wen"
# Adds a line to the credits table: file, source|license|holder, original, what it is.
credit() { # pack n "package|license|holder" original what
  local package license holder
  IFS='|' read -r package license holder <<<"$3"
  printf '| %s-sound-%s.mp3 | %s | %s | %s | %s | %s |\n' "$1" "$2" "$package" "$4" "$5" "$license" "$holder" >>"$credits"
}

# ---- building blocks ----

# Any audio file -> mono wav at $rate with the silence at both ends cut off.
mono() { # in out [effects...]
  "${SOX[@]}" "$1" -r $rate -c 1 "$2" "${@:3}" silence 1 0.01 0.3% reverse silence 1 0.01 0.3% reverse
}

# Festival with the HTS voice (the CMU ARCTIC "slt" speaker): text, speaking rate -> wav.
say_hts() { # out text rate
  printf '(voice_cmu_us_slt_arctic_hts)\n(set! hts_engine_params (append cmu_us_slt_arctic_hts::hts_engine_params (list (list "-r" %s))))\n(utt.save.wave (utt.synth (Utterance Text "%s")) "%s" (quote riff))\n' \
    "$3" "$2" "$work/tts.wav" >"$work/say.scm"
  festival --batch "$work/say.scm" >/dev/null 2>&1 || die "festival failed on \"$2\""
  mono "$work/tts.wav" "$1"
}

# Flite with its clustergen voice of the CMU ARCTIC "rms" speaker -> wav.
say_flite() { # out text
  flite -voice rms -t "$2" -o "$work/tts.wav" || die "flite failed on \"$2\""
  mono "$work/tts.wav" "$1"
}

# A MIDI file holding one chord: a program, the notes held for some ticks (192 to a second),
# then quiet ticks so the release is rendered.
midi_chord() { # out program held_ticks tail_ticks notes...
  local out=$1 program=$2 held=$3 tail=$4 hex n first=1
  shift 4
  hex=$(printf '00c0%02x' "$program")
  for n in "$@"; do hex+=$(printf '0090%02x50' "$n"); done
  for n in "$@"; do
    if ((first)); then hex+=$(vlq "$held"); first=0; else hex+=00; fi
    hex+=$(printf '80%02x00' "$n")
  done
  hex+=$(vlq "$tail")ff010000ff2f00
  hex=$(printf '4d546864000000060000000100c04d54726b%08x%s' $((${#hex} / 2)) "$hex")
  printf '%b' "$(sed 's/../\\x&/g' <<<"$hex")" >"$out"
}
vlq() { # a MIDI variable-length number, as hex
  local v=$1 hex
  hex=$(printf '%02x' $((v & 0x7f)))
  for ((v >>= 7; v > 0; v >>= 7)); do hex=$(printf '%02x' $(((v & 0x7f) | 0x80)))$hex; done
  printf '%s' "$hex"
}

# Renders a MIDI file with the Fluid soundfont, without its own effects, to a mono wav. Raw
# floats, because a float wav written by FluidSynth carries a timestamp.
render_midi() { # midi out
  fluidsynth -ni -q -R 0 -C 0 -g 0.5 -r $rate -O float -T raw -F "$work/midi.raw" "$soundfont" "$1" >/dev/null
  "${SOX[@]}" -t f32 -r $rate -c 2 "$work/midi.raw" "$2" remix -
}

# Brings a sound to the pack's loudness (RMS level in dB), with a limiter instead of clipping,
# a short fade-out, trimmed to at most 2.9 s, as 16-bit samples. The limiter takes off a little
# of a big gain, so a second pass brings the level the rest of the way.
normalise() { # in out target_rms_db
  "${SOX[@]}" "$1" -b 16 "$work/pass0.wav" trim 0 2.9
  "${SOX[@]}" "$work/pass0.wav" "$work/pass1.wav" gain -l "$(gain_to "$work/pass0.wav" "$3")"
  "${SOX[@]}" "$work/pass1.wav" "$2" gain -l "$(gain_to "$work/pass1.wav" "$3")" fade t 0.005 -0 0.05
}
gain_to() { # wav target_rms_db -> the gain in dB that brings the wav's RMS level to the target
  local rms
  rms=$("${SOX[@]}" "$1" -n stats 2>&1 | awk '/^RMS lev dB/ {print $4}')
  awk -v t="$2" -v r="$rms" 'BEGIN { printf "%.2f", t - r }'
}

encode() { # wav pack n
  mkdir -p "$work/out/$2"
  lame --quiet --noreplaygain -m m -b 80 --resample 44.1 "$1" "$work/out/$2/$2-sound-$3.mp3"
}

finish() { # wav pack n target_rms_db
  normalise "$1" "$work/norm.wav" "$4"
  encode "$work/norm.wav" "$2" "$3"
}

# When a line that follows a wav and some silence starts, in seconds, for the credits.
starts_at() { # wav silence_s
  awk -v a="$(soxi -D "$1")" -v b="$2" 'BEGIN { printf "%.2f", a + b }'
}

section() { # heading, then the table's head
  printf '\n## %s\n\n| File | Package | Original | What | License | Copyright |\n|---|---|---|---|---|---|\n' "$1" >>"$credits"
}

cat >"$credits" <<'EOF'
# Where the built-in sounds come from

Written by `tools/make_sounds.sh`, which builds every sound from the Debian packages named, at
the versions named. Recorded files are cut, given effects and brought to the pack's loudness.
Files of hedgewars-data are under `/usr/share/games/hedgewars/`, those of OpenArena inside the
named `.pk3` archive under `/usr/share/games/openarena/baseoa/`, the soundfont under
`/usr/share/sounds/sf2/`. The licenses have the short names of Debian's copyright format
(GFDL-1.3 here has no invariant sections; Expat is the MIT license); their texts, with the
passages of each package's copyright file that grant them, are in `licenses/<name>.txt` (GPL-2+
in `GPL-2.txt`). `tools/check_sounds.sh` checks that each sound is what its line here says.
EOF

# ---- sexy: playful lines from natural speech in three voices, and recorded clips, with a warm room ----
section "sexy"
sexy_lines=(
  "Ooh, yes" "Oh my, my" "Well, hello there" "Do it again" "Again, please" "Ooh, careful"
  "So bold" "Ooh, cheeky" "Oh, stop it" "Not so rough" "Ooh, gently" "Hey, handsome"
  "Oh, darling" "What a touch" "Oh, behave" "Oh, hi there" "Oh la la" "You naughty thing"
  "Come here, you" "That's nice"
)
room=(pad 0.02 0.3 reverb 30 50 40 bass +3)
n=0
for i in "${!sexy_lines[@]}"; do
  line=${sexy_lines[$i]}
  for k in 0 1 2; do
    ((n < 58)) || break
    n=$((n + 1))
    case $(((i + k) % 3)) in
      0) say_hts "$work/s.wav" "$line" 0.95
        what="Festival HTS voice \"slt\", rate 0.95" credit_of=$festival_credit ;;
      1) say_hts "$work/raw.wav" "$line" 0.85
        "${SOX[@]}" "$work/raw.wav" "$work/s.wav" pitch -250
        what="Festival HTS voice \"slt\", rate 0.85, a deeper voice (pitch -2.5 semitones)" credit_of=$festival_credit ;;
      2) say_flite "$work/s.wav" "$line"
        what="Flite voice \"rms\"" credit_of=$flite_credit ;;
    esac
    "${SOX[@]}" "$work/s.wav" "$work/fx.wav" "${room[@]}"
    finish "$work/fx.wav" sexy $n -17
    credit sexy $n "$credit_of" "speech synthesis" "says \"$line\"; $what"
  done
done
sexy_clips=("Kiss.ogg|a kiss" "Yoohoo.ogg|calls \"Yoo-hoo\"")
for entry in "${sexy_clips[@]}"; do
  IFS='|' read -r file what <<<"$entry"
  n=$((n + 1))
  mono "$hedgewars/$file" "$work/s.wav"
  "${SOX[@]}" "$work/s.wav" "$work/fx.wav" "${room[@]}"
  finish "$work/fx.wav" sexy $n -17
  credit sexy $n "$hedgewars_credit" "Data/Sounds/$file" "$what"
done
((n == 60)) || die "sexy has $n sounds, not 60"

# ---- halo: a sampled choir swelling in a church, a different chord each time; a singer ----
section "halo"
halo_chords=(
  "52|60 64 67 72" "53|62 66 69 74" "52|57 64 69 72" "53|65 69 72 77" "52|55 62 67 71"
  "53|64 68 71 76"
)
halo_names=([52]="Choir Aahs" [53]="Voice Oohs")
n=0
for i in "${!halo_chords[@]}"; do
  IFS='|' read -r program notes <<<"${halo_chords[$i]}"
  n=$((n + 1))
  held=$((230 + (i % 3) * 40))
  # shellcheck disable=SC2086 # the notes are separate words
  midi_chord "$work/chord.mid" "$program" "$held" 150 $notes
  render_midi "$work/chord.mid" "$work/choir.wav"
  len=$(awk -v i="$i" 'BEGIN { printf "%.2f", 2.0 + (i % 3) * 0.25 }')
  "${SOX[@]}" "$work/choir.wav" "$work/fx.wav" trim 0 "$len" fade q 0.45 "$len" 0.7 pad 0 0.6 \
    reverb 80 50 100 chorus 0.6 0.9 55 0.4 0.25 2 -s
  finish "$work/fx.wav" halo $n -18
  credit halo $n "$fluid_credit" "FluidR3_GM.sf2, ${halo_names[$program]}" "a choir holding the notes $notes (MIDI)"
done
for word in Amazing Brilliant Victory; do
  n=$((n + 1))
  mono "$hedgewars/voices/Singer/$word.ogg" "$work/s.wav"
  "${SOX[@]}" "$work/s.wav" "$work/fx.wav" pad 0.05 0.8 reverb 85 40 100 50 20
  finish "$work/fx.wav" halo $n -18
  credit halo $n "$hedgewars_credit" "Data/Sounds/voices/Singer/$word.ogg" "sings \"$word\", in a church"
done
((n == 9)) || die "halo has $n sounds, not 9"

# ---- pain: someone hurt, ten voices ----
section "pain"
pain_clips=(
  "hw|voices/Mobster/Ouch.ogg|cries \"Ouch\""
  "oa|angelyss/pain50_1.wav|cries out|voice: pixie"
  "hw|voices/British/Ow1.ogg|cries \"Ow\""
  "hw|voices/Pirate/Ouch.ogg|cries \"Ouch\""
  "hw|voices/Russian/Ouch.ogg|cries \"Ouch\""
  "oa|kyonshi/pain50_1.wav|cries out|voice: aeri_s"
  "hw|voices/Singer/Ouch.ogg|cries \"Ouch\""
  "hw|voices/Default/Ouch.ogg|cries \"Ouch\""
  "hw|voices/Surfer/Ow1.ogg|cries \"Ow\""
  "hw|voices/HillBilly/Ow2.ogg|cries \"Ow\""
)
n=0
for entry in "${pain_clips[@]}"; do
  IFS='|' read -r src file what who <<<"$entry"
  n=$((n + 1))
  if [[ $src == hw ]]; then
    mono "$hedgewars/$file" "$work/s.wav"
    credit pain $n "$hedgewars_credit" "Data/Sounds/$file" "$what"
  else
    mono "$openarena/player/$file" "$work/s.wav"
    credit pain $n "$(openarena_credit openarena-081-players "$who")" \
      "pak2-players.pk3: sound/player/$file" "$what"
  fi
  "${SOX[@]}" "$work/s.wav" "$work/fx.wav" pad 0.01 0.15
  finish "$work/fx.wav" pain $n -16
done

# ---- combo_hit: punches that stack up, then an announcer ----
section "combo_hit"
hits=("$hedgewars/firepunch_hit.ogg" "$hedgewars/hammer.ogg" "$hedgewars/baseballbat.ogg")
for k in "${!hits[@]}"; do
  mono "${hits[$k]}" "$work/hit$k.wav" trim 0 0.25
  "${SOX[@]}" "$work/hit$k.wav" "$work/h$k.wav" fade q 0 0.16 0.1 pad 0 0.02
done
combo_calls=(
  "oa|excellent.wav|announces \"Excellent\""
  "hw|voices/Surfer/Amazing.ogg|says \"Amazing\""
  "oa|impressive.wav|announces \"Impressive\""
  "hw|voices/Default/Victory.ogg|says \"Victory\""
  "oa|perfect.wav|announces \"Perfect\""
)
n=0
for i in "${!combo_calls[@]}"; do
  IFS='|' read -r src file what <<<"${combo_calls[$i]}"
  n=$((n + 1))
  parts=()
  for h in $(seq 0 "$i"); do parts+=("$work/h$((h % 3)).wav"); done
  "${SOX[@]}" "${parts[@]}" "$work/hits.wav"
  if [[ $src == hw ]]; then mono "$hedgewars/$file" "$work/v.wav"; else mono "$openarena/feedback/$file" "$work/v.wav"; fi
  "${SOX[@]}" "$work/v.wav" "$work/v2.wav" pad 0.05 0.25 reverb 20 50 40
  "${SOX[@]}" "$work/hits.wav" "$work/v2.wav" "$work/cat.wav"
  finish "$work/cat.wav" combo_hit $n -14
  at=$(starts_at "$work/hits.wav" 0.05)
  credit combo_hit $n "$hedgewars_credit" "Data/Sounds/firepunch_hit.ogg, hammer.ogg, baseballbat.ogg" "$((i + 1)) punches"
  if [[ $src == hw ]]; then
    credit combo_hit $n "$hedgewars_credit" "Data/Sounds/$file" "then, from $at s, $what"
  else
    credit combo_hit $n "$(openarena_credit openarena-081-misc "the announcer: 2008 Fuzztooth (mancubus.net)")" \
      "pak6-misc.pk3: sound/feedback/$file" "then, from $at s, $what"
  fi
done

# ---- evil_laugh: a villain's laugh, deepened, in a big hall ----
section "evil_laugh"
laughs=(Mobster Russian Default Pirate)
n=0
for i in "${!laughs[@]}"; do
  n=$((n + 1))
  mono "$hedgewars/voices/${laughs[$i]}/Laugh.ogg" "$work/v.wav"
  cents=$((500 + i * 80))
  "${SOX[@]}" "$work/v.wav" "$work/fx.wav" pitch -$cents bass +5 pad 0 0.6 reverb 70 40 100 \
    echo 0.8 0.6 180 0.25
  finish "$work/fx.wav" evil_laugh $n -16
  credit evil_laugh $n "$hedgewars_credit" "Data/Sounds/voices/${laughs[$i]}/Laugh.ogg" \
    "laughs, deepened by $(awk -v c=$cents 'BEGIN { printf "%.1f", c / 100 }') semitones, in a hall"
done

# ---- fart: a whoopee cushion, then someone sheepish ----
# No recorded fart with a free license is in Debian; this one is made: a low buzz whose pitch
# wobbles with noise (the flapping), shaped and muffled.
section "fart"
fart_voices=(Default British Singer Surfer)
n=0
for i in "${!fart_voices[@]}"; do
  n=$((n + 1))
  len=$(awk -v i="$i" 'BEGIN { printf "%.2f", 0.7 + i * 0.15 }')
  "${SOX[@]}" -n -r $rate "$work/buzz.wav" synth "$len" sawtooth "$((88 - i * 7))-$((52 - i * 4))" \
    synth "$len" brownnoise fmod synth "$len" pinknoise amod 30 tremolo $((18 + i * 4)) 60 \
    lowpass 700 lowpass 900 overdrive 8 fade q 0.03 "$len" 0.2 gain -n -2
  mono "$hedgewars/voices/${fart_voices[$i]}/Uh-oh.ogg" "$work/v.wav"
  "${SOX[@]}" "$work/v.wav" "$work/v2.wav" pad 0.2 0.1
  "${SOX[@]}" "$work/buzz.wav" "$work/v2.wav" "$work/cat.wav"
  finish "$work/cat.wav" fart $n -15
  credit fart $n "$hedgewars_credit" "Data/Sounds/voices/${fart_voices[$i]}/Uh-oh.ogg" \
    "a made whoopee cushion (sox), then, from $(starts_at "$work/buzz.wav" 0.2) s, says \"Uh-oh\""
done

# Everything was built: replace the old sounds at once.
for pack in sexy halo pain combo_hit evil_laugh fart; do
  rm -f "$out/$pack"/*.mp3
  mkdir -p "$out/$pack"
  mv "$work/out/$pack"/*.mp3 "$out/$pack/"
done
mv "$credits" "$out/SOURCES.md"
echo "make_sounds: wrote 92 sounds and SOURCES.md to $out" >&2
