#!/usr/bin/env bash
# Fetches the pinned Debian packages of tools/corpus/packages.txt whose recordings make up the
# slap-detection corpus and unpacks each into WORK/packages/<name>/ (nothing is installed). A
# package already unpacked is kept. With SET, only the packages of that set.
# Usage: tools/corpus/fetch_packages.sh WORK [training|held-out]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work=${1:?usage: fetch_packages.sh WORK [training|held-out]}
only=${2:-}
mkdir -p "$work/debs" "$work/packages"

# The downloaded package file of that name and version, if any.
find_deb() { # name version
  for candidate in "$work/debs/$1"_*.deb; do
    if [[ -f "$candidate" && $(dpkg-deb -f "$candidate" Version) == "$2" ]]; then
      echo "$candidate"
    fi
  done
}

while read -r set _group pinned _; do
  [[ -z "$set" || "$set" == \#* ]] && continue
  [[ -n "$only" && "$set" != "$only" ]] && continue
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
done <"$here/packages.txt"
