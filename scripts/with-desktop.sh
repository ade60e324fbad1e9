#!/usr/bin/env bash
# Runs a command on a private desktop stack that nothing else on the machine uses: a virtual
# display (Xvfb), a D-Bus session bus and a private PulseAudio server (with-pulseaudio.sh).
# Usage: scripts/with-desktop.sh <command> [args...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

runtime=$(mktemp -d /tmp/tamboro-desktop.XXXXXX)
cleanup() {
  if [[ -n "${xvfb_pid:-}" ]]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$runtime"
}
trap cleanup EXIT

# Xvfb picks a free display number and writes it to the given descriptor once it accepts clients.
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1280x800x24 -nolisten tcp -noreset \
  >"$runtime/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
# Up to 30 s: a loaded machine can take long to start a server.
for _ in $(seq 1 300); do
  if read -r -t 0.1 -u "$display_fd" display && [[ -n "$display" ]]; then break; fi
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "with-desktop: Xvfb did not start:" >&2
    cat "$runtime/xvfb.log" >&2
    exit 1
  fi
done
[[ -n "$display" ]] || { echo "with-desktop: Xvfb gave no display" >&2; exit 1; }
export DISPLAY=":$display"
# Nothing of the real desktop leaks in: no accessibility bus, no portal, a fresh home for GTK.
export NO_AT_BRIDGE=1 GTK_USE_PORTAL=0 GDK_BACKEND=x11
unset WAYLAND_DISPLAY

set +e
dbus-run-session -- "$here/with-pulseaudio.sh" "$@"
status=$?
set -e
exit $status
