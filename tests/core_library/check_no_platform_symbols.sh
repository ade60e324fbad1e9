#!/usr/bin/env bash
# Fails when one of the given static libraries defines or needs a symbol of a platform library:
# libpulse, udev, GTK, GDK, GLib/GIO, WebKit or libdbusmenu. Prints the offending symbols and the
# objects they are in.
set -euo pipefail
pattern='^(pa_|udev_|gtk_|gdk_|g_|webkit_|jsc_|dbusmenu_)'
failed=0
for library in "$@"; do
  found=$(nm --portability "$library" 2>/dev/null |
    awk -v pattern="$pattern" '/:$/ { object = $0; next } $1 ~ pattern { print object " " $1 " " $2 }')
  if [[ -n "$found" ]]; then
    echo "platform symbols in $(basename "$library"):"
    echo "$found"
    failed=1
    continue
  fi
  count=$(nm --portability "$library" | wc -l)
  if [[ "$count" -eq 0 ]]; then
    echo "nm read no symbols from $library"
    failed=1
    continue
  fi
  echo "no platform symbols among the $count symbols of $(basename "$library")"
done
if [[ $# -eq 0 ]]; then
  echo "no library given"
  failed=1
fi
exit "$failed"
