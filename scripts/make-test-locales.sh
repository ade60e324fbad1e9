#!/usr/bin/env bash
# Compiles the locales the tests run the app under into a folder of the build, without root and
# without touching the system's locales: a program finds them through LOCPATH. German, French and
# Turkish write decimals with a comma; Turkish also cases "i" and "I" its own way.
# Usage: scripts/make-test-locales.sh <folder>
set -euo pipefail
folder=$1
mkdir -p "$folder"
for name in de_DE fr_FR tr_TR; do
  target="$folder/$name.UTF-8"
  [[ -f "$target/LC_NUMERIC" ]] && continue
  # localedef exits 1 on mere warnings of the locale sources; what counts is the compiled result.
  localedef -i "$name" -f UTF-8 "$target" 2>/dev/null || true
  [[ -f "$target/LC_NUMERIC" ]] || {
    echo "make-test-locales: could not compile $name.UTF-8 (is Debian's 'locales' installed?)" >&2
    exit 1
  }
done
