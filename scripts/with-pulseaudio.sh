#!/usr/bin/env bash
# Runs a command against a private PulseAudio server that nothing else on the machine uses.
# The server has a null sink "tamboro_sink" as its default output; its monitor can be recorded
# with parec. Tests add their own sources (module-pipe-source) through pactl. Like a desktop's
# session, it starts the server again when it dies (kill it to test a restart); its process id is
# in $TAMBORO_SOUND_SERVER_PID_FILE.
# Usage: scripts/with-pulseaudio.sh <command> [args...]
set -euo pipefail

runtime=$(mktemp -d /tmp/tamboro-pulse.XXXXXX)
cleanup() {
  touch "$runtime/stop"
  if [[ -n "${pa_pid:-}" ]]; then
    pkill -f -- "socket=$socket[ ]" 2>/dev/null || true
    wait "$pa_pid" 2>/dev/null || true
  fi
  rm -rf "$runtime"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR="$runtime"
export PULSE_RUNTIME_PATH="$runtime/pulse"
export PULSE_STATE_PATH="$runtime/state"
export PULSE_CONFIG_PATH="$runtime/config"
mkdir -p "$PULSE_RUNTIME_PATH" "$PULSE_STATE_PATH" "$PULSE_CONFIG_PATH"
socket="$runtime/pulse/native"
export PULSE_SERVER="unix:$socket"
export TAMBORO_SOUND_SERVER_PID_FILE="$runtime/server.pid"

(
  while [[ ! -e "$runtime/stop" ]]; do
    pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n \
      --use-pid-file=no --system=no --disable-shm=yes \
      --load="module-native-protocol-unix socket=$socket auth-anonymous=1" \
      --load="module-null-sink sink_name=tamboro_sink rate=48000 channels=2" \
      --load="module-always-sink" \
      >>"$runtime/pulseaudio.log" 2>&1 &
    echo $! >"$TAMBORO_SOUND_SERVER_PID_FILE"
    wait $! || sleep 0.2
  done
) &
pa_pid=$!

for _ in $(seq 1 300); do  # up to 30 s on a loaded machine
  if pactl info >/dev/null 2>&1; then break; fi
  if ! kill -0 "$pa_pid" 2>/dev/null; then
    echo "with-pulseaudio: the sound server did not start:" >&2
    cat "$runtime/pulseaudio.log" >&2
    exit 1
  fi
  sleep 0.1
done
pactl info >/dev/null 2>&1 || { echo "with-pulseaudio: no answer from the sound server" >&2; exit 1; }
pactl set-default-sink tamboro_sink >/dev/null

set +e
"$@"
status=$?
set -e
exit $status
