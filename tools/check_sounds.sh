#!/usr/bin/env bash
# Checks the built-in sounds as a listener would, pack by pack: each file's length, loudness and
# peak, that it is not silent, and what the speech recogniser (PocketSphinx, US English) hears,
# choosing among every line of the pack, the cries of pain and a few decoys: a file whose credit
# in SOURCES.md `says "..."` must be heard as that line (from the time its credit gives as
# `from N s`, when another sound comes first), one that `cries` as a cry of pain. Sung,
# announced (a processed voice) and called lines are beyond the recogniser: they, and the sounds
# without words, are for the spectrogram sheets this draws, one per pack, to be looked at.
# Needs the tools of scripts/install-tool-deps.sh.
# Usage: tools/check_sounds.sh [sounds folder] [folder for the spectrogram sheets]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
sounds=${1:-$root/sounds}
sheets=${2:-/tmp/tamboro-sound-check}
work=$(mktemp -d /tmp/tamboro-sound-check.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$sheets"

model=/usr/share/pocketsphinx/model/en-us
decoys=("hello" "yes" "no" "ha ha ha" "ow" "ouch" "excellent" "amazing" "go away" "thank you")
failures=0

cries=("ow" "ouch" "oof")

# What a credit claims is heard: "says|<line>|<from s>", "cries|", "other|<verb>" or nothing;
# the line in lower case without punctuation.
claim_of() { # sounds file name
  local what
  what=$(grep -F "| $1 |" "$sounds/SOURCES.md" |
    grep -oE '(from [0-9.]+ s, )?(says|sings|announces|calls) "[^"]*"|cries' | tail -1) || return 0
  case $what in
    *says*)
      local from=0
      [[ $what =~ ^from\ ([0-9.]+)\ s ]] && from=${BASH_REMATCH[1]}
      what=${what#*says \"}
      echo "says|$(tr 'A-Z-' 'a-z ' <<<"${what%\"}" | tr -d ',.!?')|$from" ;;
    cries) echo "cries|" ;;
    *) what=${what#from * s, }; echo "other|${what%% *}" ;;
  esac
}

# A grammar of the given lines and a dictionary of their words; lines with words the
# recogniser does not know are left out (they are reported as not checked).
make_grammar() { # lines...
  local line word known=() words=()
  for line in "$@"; do
    local ok=1
    for word in $line; do grep -q "^$word " "$model/cmudict-en-us.dict" || [[ $word == oof ]] || ok=0; done
    if ((ok)); then known+=("$line"); for word in $line; do words+=("$word"); done; fi
  done
  printf '#JSGF V1.0;\ngrammar lines;\npublic <line> = %s;\n' \
    "$(printf '%s\n' "${known[@]}" | sort -u | paste -sd'|' | sed 's/|/ | /g')" >"$work/lines.gram"
  printf '%s\n' "${words[@]}" | sort -u | while read -r word; do
    grep -E "^$word(\([0-9]\))? " "$model/cmudict-en-us.dict" || true
  done >"$work/lines.dict"
  echo "oof UW F" >>"$work/lines.dict" # a cry the dictionary lacks
}

heard() { # file [sox effects...] -> what the recogniser hears among the grammar's lines
  sox -V1 "$1" -r 16000 -c 1 -b 16 "$work/asr.wav" "${@:2}"
  pocketsphinx_continuous -infile "$work/asr.wav" -logfn /dev/null -hmm "$model/en-us" \
    -jsgf "$work/lines.gram" -dict "$work/lines.dict" 2>/dev/null | paste -sd' '
}

# What the recogniser hears, raw or, when that is none of the expected lines, a fifth lower.
recognise() { # file expected_lines...
  local got lower
  got=$(heard "$1")
  if printf '%s\n' "${@:2}" | grep -qxF "$got"; then echo "$got"; return; fi
  # Cartoon voices are recorded high; heard a fifth lower they are recognised better.
  lower=$(heard "$1" pitch -600)
  if printf '%s\n' "${@:2}" | grep -qxF "$lower"; then echo "$lower (a fifth lower)"; return; fi
  echo "${got:-nothing}; a fifth lower: ${lower:-nothing}"
}

for pack in sexy halo pain combo_hit evil_laugh fart; do
  files=()
  while IFS= read -r f; do files+=("$f"); done < <(ls "$sounds/$pack"/*.mp3 | sort -V)
  lines=("${decoys[@]}" "${cries[@]}")
  for f in "${files[@]}"; do
    claim=$(claim_of "$(basename "$f")")
    if [[ $claim == says\|* ]]; then IFS='|' read -r _ line _ <<<"$claim"; lines+=("$line"); fi
  done
  make_grammar "${lines[@]}"

  echo
  echo "## $pack (${#files[@]} files)"
  echo
  echo "| File | Length s | RMS dB | Peak dB | Line | Heard | Result |"
  echo "|---|---|---|---|---|---|---|"
  rm -f "$work"/spectrogram-*.png
  for f in "${files[@]}"; do
    name=$(basename "$f")
    length=$(soxi -D "$f")
    stats=$(sox -V1 "$f" -n stats 2>&1)
    rms=$(awk '/^RMS lev dB/ {print $4}' <<<"$stats")
    peak=$(awk '/^Pk lev dB/ {print $4}' <<<"$stats")
    result=ok
    awk -v d="$length" 'BEGIN { exit !(d > 0.2 && d <= 3.0) }' || result="length out of range"
    awk -v r="$rms" 'BEGIN { exit !(r > -30) }' || result="nearly silent"
    claim=$(claim_of "$name")
    line=-
    got=-
    case $claim in
      says\|*)
        IFS='|' read -r _ line from <<<"$claim"
        sox -V1 "$f" "$work/part.wav" trim "$from"
        got=$(recognise "$work/part.wav" "$line")
        [[ $got == "$line" || $got == "$line (a fifth lower)" ]] || result="${result/ok/}not recognised" ;;
      cries\|)
        line="a cry (${cries[*]})"
        got=$(recognise "$f" "${cries[@]}")
        [[ " ${cries[*]} " == *" ${got% (a fifth lower)} "* ]] || result="${result/ok/}not recognised" ;;
      other\|*) got="(${claim#other|}: not for the recogniser)" ;;
    esac
    [[ $result == ok* ]] || failures=$((failures + 1))
    printf '| %s | %.2f | %s | %s | %s | %s | %s |\n' "$name" "$length" "$rms" "$peak" "${line:--}" "$got" "$result"
    sox -V1 "$f" -n rate 22050 spectrogram -x 300 -y 129 -t "$name" -o "$work/spectrogram-$name.png"
  done
  montage $(ls "$work"/spectrogram-*.png | sort -V) -tile 4x -geometry +2+2 "$sheets/$pack.png"
done
echo
echo "Spectrogram sheets: $sheets/<pack>.png"
echo "check_sounds: $failures file(s) not as claimed (see Result)"
