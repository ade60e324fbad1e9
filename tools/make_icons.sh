#!/usr/bin/env bash
# Regenerates Tamboro's icons and logo from the one vector source, icons/tamboro.svg:
#   icons/tray-32.png                                    the tray picture (32 x 32)
#   icons/hicolor/<N>x<N>/apps/com.tamboro.desktop.png   N = 16 22 24 32 48 64 128 256 512
#   icons/hicolor/scalable/apps/com.tamboro.desktop.svg  a copy of the source
#   ui/assets/logo-4k.png                                90 x 60, the mark centred on transparency
# The source holds two pages: the mark (0 0 256 256) and, just below it, a heavier variant for
# small sizes (0 256 256 256), used for 32 px and less. rsvg-convert draws, optipng strips every
# ancillary chunk (no dates, no text) and keeps 8-bit RGBA, so a rerun gives the same bytes.
# Needs librsvg2-bin and optipng: scripts/install-tool-deps.sh installs them.
# Usage: tools/make_icons.sh [output root]   (default: the repository)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root}
source_svg=$root/icons/tamboro.svg
work=$(mktemp -d /tmp/tamboro-icons.XXXXXX)
trap 'rm -rf "$work"' EXIT

for tool in rsvg-convert optipng; do
  command -v "$tool" >/dev/null || {
    echo "make_icons: $tool is missing; run scripts/install-tool-deps.sh" >&2
    exit 1
  }
done

# Writes a PNG without metadata, as 8-bit RGBA whatever its colours.
finish() { # rendered.png out.png
  mkdir -p "$(dirname "$2")"
  optipng -quiet -o2 -nx -strip all -out "$work/opt.png" "$1"
  mv "$work/opt.png" "$2"
}

# The mark at N x N.
mark() { # N out.png
  rsvg-convert -w "$1" -h "$1" "$source_svg" -o "$work/r.png"
  finish "$work/r.png" "$2"
}

# The small-size variant at N x N: the page below the mark, moved up into view.
small() { # N out.png
  rsvg-convert -w "$1" -h "$1" --page-width "$1" --page-height "$1" --top="-$1" \
    "$source_svg" -o "$work/r.png"
  finish "$work/r.png" "$2"
}

small 32 "$out/icons/tray-32.png"

for n in 16 22 24 32; do
  small "$n" "$out/icons/hicolor/${n}x${n}/apps/com.tamboro.desktop.png"
done
for n in 48 64 128 256 512; do
  mark "$n" "$out/icons/hicolor/${n}x${n}/apps/com.tamboro.desktop.png"
done

mkdir -p "$out/icons/hicolor/scalable/apps"
if [[ "$source_svg" != "$out/icons/hicolor/scalable/apps/com.tamboro.desktop.svg" ]]; then
  cp "$source_svg" "$out/icons/hicolor/scalable/apps/com.tamboro.desktop.svg"
fi

# The logo: the mark 60 px high (the rounded square fills most of it) in the middle of a
# transparent 90 x 60 page. The page draws it 30 px high, so this is sharp up to twice the
# pixels and no bigger: the web view keeps every picture it shows decoded in memory.
rsvg-convert -w 60 -h 60 --page-width 90 --page-height 60 --left 15 --top 0 \
  "$source_svg" -o "$work/r.png"
finish "$work/r.png" "$out/ui/assets/logo-4k.png"
echo "make_icons: wrote the tray icon, 9 desktop icon sizes, the scalable icon and the logo under $out" >&2
