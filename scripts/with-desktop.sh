#!/usr/bin/env bash
# Runs a command on a private desktop stack that nothing else on the machine uses: a virtual
# display (Xvfb), a D-Bus session bus that starts no installed service (with-session-bus.sh) and a
# private sound server: PulseAudio (with-pulseaudio.sh), or PipeWire with its PulseAudio server
# (with-pipewire.sh) when TAMBORO_SOUND_SERVER=pipewire.
# Usage: [TAMBORO_SOUND_SERVER=pulseaudio|pipewire] scripts/with-desktop.sh <command> [args...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
sound_server="${TAMBORO_SOUND_SERVER:-pulseaudio}"
if [[ "$sound_server" != pulseaudio && "$sound_server" != pipewire ]]; then
  echo "with-desktop: TAMBORO_SOUND_SERVER is pulseaudio or pipewire, not $sound_server" >&2
  exit 2
fi

runtime=$(mktemp -d /tmp/tamboro-desktop.XXXXXX)
cleanup() {
  if [[ -n "${xvfb_pid:-}" ]]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$runtime"
}
trap cleanup EXIT

# The first free display from :90 on. A number taken by another server at the same moment makes
# Xvfb exit at once, and the next one is tried.
display=""
for candidate in $(seq 90 250); do
  [[ -e "/tmp/.X${candidate}-lock" || -e "/tmp/.X11-unix/X${candidate}" ]] && continue
  Xvfb ":$candidate" -screen 0 1280x800x24 -nolisten tcp -noreset >"$runtime/xvfb.log" 2>&1 &
  xvfb_pid=$!
  # Up to 30 s for its socket: a loaded machine can take long to start a server.
  for _ in $(seq 1 300); do
    # Ours only when the display's lock names our server: another may have won the number.
    if [[ -S "/tmp/.X11-unix/X${candidate}" ]] &&
      [[ "$(tr -d ' ' <"/tmp/.X${candidate}-lock" 2>/dev/null)" == "$xvfb_pid" ]] &&
      DISPLAY=":$candidate" xdpyinfo >/dev/null 2>&1; then
      display="$candidate"
      break
    fi
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  [[ -n "$display" ]] && break
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
done
if [[ -z "$display" ]]; then
  echo "with-desktop: no virtual display could be started:" >&2
  cat "$runtime/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display"
# Nothing of the real desktop leaks in: no accessibility bus, no portal, a fresh home for GTK.
export NO_AT_BRIDGE=1 GTK_USE_PORTAL=0 GDK_BACKEND=x11
# GTK keeps what it remembers (a file chooser's size) in memory, not in the user's dconf.
export GSETTINGS_BACKEND=memory
unset WAYLAND_DISPLAY

set +e
"$here/with-session-bus.sh" "$here/with-$sound_server.sh" "$@"
status=$?
set -e
exit $status
