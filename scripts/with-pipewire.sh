#!/usr/bin/env bash
# Runs a command against a private PipeWire stack that nothing else on the machine uses: the
# pipewire daemon, the wireplumber session manager and pipewire-pulse (PipeWire's PulseAudio
# server, which the app and pactl/parec talk to), each started with configuration of our own.
# The same contract as with-pulseaudio.sh: PULSE_SERVER names the private server's socket, a null
# sink "tamboro_sink" is the default output and its monitor can be recorded with parec, tests add
# their own sources (module-pipe-source) through pactl, and each of the three is started again
# when it dies (kill the server to test a restart). The PulseAudio server's process id is in
# $TAMBORO_SOUND_SERVER_PID_FILE, the daemon's in $TAMBORO_SOUND_DAEMON_PID_FILE.
# No device of the machine is opened (no ALSA, Bluetooth, V4L2 or libcamera monitor), and the
# three reach no D-Bus of the machine: they run with neither bus.
# Usage: scripts/with-pipewire.sh <command> [args...]
set -euo pipefail

for program in pipewire wireplumber pipewire-pulse pactl; do
  if ! command -v "$program" >/dev/null; then
    echo "with-pipewire: $program is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done

runtime=$(mktemp -d /tmp/tamboro-pipewire.XXXXXX)
cleanup() {
  touch "$runtime/stop"
  for supervisor in ${supervisors:-}; do
    pkill -TERM -P "$supervisor" 2>/dev/null || true
  done
  for supervisor in ${supervisors:-}; do
    pkill -CONT -P "$supervisor" 2>/dev/null || true  # a test may have left one frozen
    wait "$supervisor" 2>/dev/null || true
  done
  rm -rf "$runtime"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR="$runtime"
export PIPEWIRE_RUNTIME_DIR="$runtime"
export PULSE_RUNTIME_PATH="$runtime/pulse"
socket="$runtime/pulse/native"
export PULSE_SERVER="unix:$socket"
export TAMBORO_SOUND_SERVER_PID_FILE="$runtime/server.pid"
export TAMBORO_SOUND_DAEMON_PID_FILE="$runtime/daemon.pid"
config="$runtime/config"
mkdir -p "$PULSE_RUNTIME_PATH" "$config/pipewire" "$config/wireplumber/main.lua.d" \
  "$config/wireplumber/policy.lua.d" "$runtime/home" "$runtime/state"

# The daemon: a dummy driver to clock the graph when no device does, and the null sink (a device
# of the daemon, as a sound card is, so it stays when the PulseAudio server is restarted).
cat >"$config/pipewire/pipewire.conf" <<'EOF'
context.properties = {
    core.daemon = true
    core.name = pipewire-0
    default.clock.rate = 48000
    # Debian's own setting (the graph's quantum and its upper bound stay the built-in defaults,
    # 1024 and 2048 frames), so that figures taken here are a laptop's. Its override for virtual
    # machines (a least quantum of 1024) is left out: a laptop is not one.
    default.clock.min-quantum = 16
    link.max-buffers = 16
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-profiler }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-device-factory }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-client-device }
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-session-manager }
]
context.objects = [
    { factory = spa-node-factory
        args = {
            factory.name = support.node.driver
            node.name = Dummy-Driver
            node.group = pipewire.dummy
            priority.driver = 20000
        }
    }
    { factory = spa-node-factory
        args = {
            factory.name = support.node.driver
            node.name = Freewheel-Driver
            priority.driver = 19000
            node.group = pipewire.freewheel
            node.freewheel = true
        }
    }
    { factory = adapter
        args = {
            factory.name = support.null-audio-sink
            node.name = tamboro_sink
            node.description = "Tamboro test speaker"
            media.class = Audio/Sink
            audio.rate = 48000
            audio.channels = 2
            audio.position = [ FL FR ]
            object.linger = true
            monitor.channel-volumes = true
        }
    }
]
EOF

# The PulseAudio server on our socket; it takes no D-Bus name.
cat >"$config/pipewire/pipewire-pulse.conf" <<EOF
context.properties = { }
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-protocol-pulse args = { } }
]
stream.properties = { }
pulse.properties = {
    server.address = [ "unix:$socket" ]
    server.dbus-name = ""
}
EOF

# The session manager: links streams to the default devices, keeps the defaults, suspends idle
# nodes as on a desktop; no device monitors and no portal.
cat >"$config/wireplumber/wireplumber.conf" <<'EOF'
context.properties = {
    log.level = 2
    wireplumber.script-engine = lua-scripting
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-client-device }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-session-manager }
]
wireplumber.components = [
    { name = libwireplumber-module-lua-scripting, type = module }
    { name = main.lua, type = config/lua }
    { name = policy.lua, type = config/lua }
]
EOF
# WIREPLUMBER_CONFIG_DIR takes the place of the system's folder: the system's files, but for what
# they enable, which is our own list.
for part in main policy; do
  for file in /usr/share/wireplumber/$part.lua.d/*.lua; do
    [[ $(basename "$file") == 90-enable-all.lua ]] ||
      ln -s "$file" "$config/wireplumber/$part.lua.d/"
  done
done
cat >"$config/wireplumber/main.lua.d/90-enable-all.lua" <<'EOF'
load_module("metadata")
default_access.properties["enable-flatpak-portal"] = false
default_access.enable()
device_defaults.enable()
stream_defaults.enable()
load_script("intended-roles.lua")
load_script("suspend-node.lua")
EOF
cat >"$config/wireplumber/policy.lua.d/90-enable-all.lua" <<'EOF'
default_policy.enable()
EOF

# Each program in a loop of its own that starts it again when it dies, until we stop. The ids of
# the PulseAudio server and the daemon go to their files each time they start.
supervise() {
  local name=$1
  shift
  (
    while [[ ! -e "$runtime/stop" ]]; do
      DBUS_SESSION_BUS_ADDRESS="$no_bus" DBUS_SYSTEM_BUS_ADDRESS="$no_bus" \
        HOME="$runtime/home" XDG_CONFIG_HOME="$runtime/home/.config" \
        XDG_STATE_HOME="$runtime/state" PIPEWIRE_CONFIG_DIR="$config/pipewire" \
        WIREPLUMBER_CONFIG_DIR="$config/wireplumber" \
        "$@" >>"$runtime/$name.log" 2>&1 &
      local pid=$!
      [[ $name == pipewire-pulse ]] && echo "$pid" >"$TAMBORO_SOUND_SERVER_PID_FILE"
      [[ $name == pipewire ]] && echo "$pid" >"$TAMBORO_SOUND_DAEMON_PID_FILE"
      wait "$pid" || true
      [[ -e "$runtime/stop" ]] || sleep 0.2
    done
  ) &
  supervisors+=" $!"
}
supervisors=""
no_bus="unix:path=$runtime/no-bus"  # a bus that is not there: nothing is started on demand
supervise pipewire pipewire -c "$config/pipewire/pipewire.conf"
supervise wireplumber wireplumber
supervise pipewire-pulse pipewire-pulse -c "$config/pipewire/pipewire-pulse.conf"

# Ready once the server answers and the session manager has made our sink the default.
ready=""
for _ in $(seq 1 300); do  # up to 30 s on a loaded machine
  if [[ "$(pactl get-default-sink 2>/dev/null)" == tamboro_sink ]]; then
    ready=1
    break
  fi
  sleep 0.1
done
if [[ -z "$ready" ]]; then
  echo "with-pipewire: the sound server did not start:" >&2
  tail -n 20 "$runtime"/*.log >&2
  exit 1
fi
pactl set-default-sink tamboro_sink >/dev/null

set +e
"$@"
status=$?
set -e
exit $status
