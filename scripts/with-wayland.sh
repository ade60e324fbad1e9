#!/usr/bin/env bash
# Runs a command on a private Wayland desktop that nothing else on the machine uses: a headless
# weston (its pixman renderer draws into memory, so screenshots show what a user would see), a
# D-Bus session bus that starts no installed service (with-session-bus.sh) and a private
# PulseAudio server (with-pulseaudio.sh). No X server exists for it: DISPLAY is unset and GTK is
# held to its Wayland backend.
#
# WAYLAND_DISPLAY is the socket's absolute path, so clients find the compositor whatever their
# XDG_RUNTIME_DIR (the sound server's script and the tests' homes set their own). weston runs
# with its debug protocol, which weston-screenshooter needs and through which `weston-debug
# scene-graph` lists the windows on the screen.
# Usage: scripts/with-wayland.sh <command> [args...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

runtime=$(mktemp -d /tmp/tamboro-wayland.XXXXXX)
cleanup() {
  if [[ -n "${weston_pid:-}" ]]; then
    kill "$weston_pid" 2>/dev/null || true
    wait "$weston_pid" 2>/dev/null || true
  fi
  rm -rf "$runtime"
}
trap cleanup EXIT

# Missing tools fail here, in one line, rather than as a test that cannot see the screen.
for tool in weston weston-debug weston-screenshooter dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "with-wayland: $tool is not installed" >&2; exit 1; }
done

# A plain desktop: one flat colour behind the windows (so that what a window draws stands out in a
# screenshot), the panel, and no on-screen keyboard.
cat >"$runtime/weston.ini" <<'INI'
[shell]
background-image=
background-color=0xff2e3440
panel-position=top
[input-method]
path=
INI

socket="$runtime/wayland-0"
XDG_RUNTIME_DIR="$runtime" weston --backend=headless-backend.so --use-pixman \
  --width=1280 --height=800 --socket=wayland-0 --idle-time=0 --config="$runtime/weston.ini" \
  --debug \
  --log="$runtime/weston.log" >"$runtime/weston.out" 2>&1 &
weston_pid=$!

# Up to 30 s until a client is served: a loaded machine can take long to start a compositor.
ready=""
for _ in $(seq 1 300); do
  if [[ -S "$socket" ]] && WAYLAND_DISPLAY="$socket" weston-debug --list >/dev/null 2>&1; then
    ready=1
    break
  fi
  kill -0 "$weston_pid" 2>/dev/null || break
  sleep 0.1
done
if [[ -z "$ready" ]]; then
  echo "with-wayland: weston did not start:" >&2
  cat "$runtime/weston.out" "$runtime/weston.log" >&2 2>/dev/null || true
  exit 1
fi

export WAYLAND_DISPLAY="$socket"
unset DISPLAY
# Nothing of the real desktop leaks in: no accessibility bus, no portal, a fresh home for GTK.
export NO_AT_BRIDGE=1 GTK_USE_PORTAL=0 GDK_BACKEND=wayland
# GTK keeps what it remembers (a file chooser's size) in memory, not in the user's dconf.
export GSETTINGS_BACKEND=memory

set +e
"$here/with-session-bus.sh" "$here/with-pulseaudio.sh" "$@"
status=$?
set -e
exit $status
