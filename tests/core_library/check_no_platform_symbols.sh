#!/usr/bin/env bash
# Fails when the given static library defines or needs a symbol of a platform library: libpulse,
# udev, GTK, GDK, GLib/GIO, WebKit or libdbusmenu. Prints the offending symbols and the objects they are in.
set -euo pipefail
library="$1"
pattern='^(pa_|udev_|gtk_|gdk_|g_|webkit_|jsc_|dbusmenu_)'
found=$(nm --portability "$library" 2>/dev/null |
  awk -v pattern="$pattern" '/:$/ { object = $0; next } $1 ~ pattern { print object " " $1 " " $2 }')
if [[ -n "$found" ]]; then
  echo "platform symbols in $(basename "$library"):"
  echo "$found"
  exit 1
fi
count=$(nm --portability "$library" | wc -l)
if [[ "$count" -eq 0 ]]; then
  echo "nm read no symbols from $library"
  exit 1
fi
echo "no platform symbols among the $count symbols of $(basename "$library")"
