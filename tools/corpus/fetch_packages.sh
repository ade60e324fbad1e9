#!/usr/bin/env bash
# Fetches the pinned Debian packages whose recordings make up the slap-detection corpus and
# unpacks each into WORK/packages/<name>/ (nothing is installed). A package already unpacked is
# kept. Usage: tools/corpus/fetch_packages.sh WORK
set -euo pipefail

work=${1:?usage: fetch_packages.sh WORK}
mkdir -p "$work/debs" "$work/packages"

# name=version, each with a license that allows redistribution (see tools/corpus/README.md).
packages=(
  hydrogen-data=1.2.0~beta1+dfsg-1        # GMRockKit: hand clap, side stick, snare, toms
  hydrogen-drumkits=2017.09.19~dfsg-1     # "Gimme A Hand" (cajon, claps, bongos), "circAfrique" (djembes)
  hedgewars-data=1.0.2-6                  # voice packs in several voices and languages, music
  ktuberling-data=4:22.12.3-1             # spoken words in many languages
  bucklespring-data=1.4.0-2               # key presses and releases of a keyboard
  sound-theme-freedesktop=0.8-2           # desktop notification sounds
)

# The downloaded package file of that name and version, if any.
find_deb() { # name version
  for candidate in "$work/debs/$1"_*.deb; do
    if [[ -f "$candidate" && $(dpkg-deb -f "$candidate" Version) == "$2" ]]; then
      echo "$candidate"
    fi
  done
}

for pinned in "${packages[@]}"; do
  name=${pinned%%=*}
  version=${pinned#*=}
  [[ -f "$work/packages/$name/.unpacked-$version" ]] && continue
  deb=$(find_deb "$name" "$version")
  if [[ -z "$deb" ]]; then
    if ! (cd "$work/debs" && apt-get download -q "$name=$version"); then
      echo "fetch_packages.sh: could not download $name $version (after 'apt-get update'?)" >&2
      exit 1
    fi
    deb=$(find_deb "$name" "$version")
  fi
  rm -rf "$work/packages/$name"
  mkdir -p "$work/packages/$name"
  dpkg-deb -x "$deb" "$work/packages/$name"
  touch "$work/packages/$name/.unpacked-$version"
done
