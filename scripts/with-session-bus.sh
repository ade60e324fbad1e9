#!/usr/bin/env bash
# Runs a command on a private D-Bus session bus that activates nothing installed on the machine.
# The stock session configuration activates every service in /usr/share/dbus-1/services, so a
# notification daemon (dunst, mako, xfce4-notifyd, GNOME's or KDE's), a status notifier watcher or
# a portal installed there would be started on the first call to its name and take it from the
# test's own server. This bus is the stock session bus (same policy, authentication and limits)
# without <standard_session_servicedirs/>: a name is there only when a process of the test owns it.
# Its socket is in a private folder, removed when the command ends (and the bus with it).
# Usage: scripts/with-session-bus.sh <command> [args...]
set -euo pipefail

command -v dbus-run-session >/dev/null || {
  echo "with-session-bus: dbus-run-session is not installed" >&2
  exit 1
}

runtime=$(mktemp -d /tmp/tamboro-bus.XXXXXX)
trap 'rm -rf "$runtime"' EXIT

cat >"$runtime/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:path=$runtime/bus</listen>
  <auth>EXTERNAL</auth>
  <!-- No <standard_session_servicedirs/> and no <servicedir>: nothing is activatable. -->
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <!-- A desktop session's limits, so that the tests meet the bus a user has. -->
  <limit name="max_incoming_bytes">1000000000</limit>
  <limit name="max_incoming_unix_fds">250000000</limit>
  <limit name="max_outgoing_bytes">1000000000</limit>
  <limit name="max_outgoing_unix_fds">250000000</limit>
  <limit name="max_message_size">1000000000</limit>
  <limit name="service_start_timeout">120000</limit>
  <limit name="auth_timeout">240000</limit>
  <limit name="pending_fd_timeout">150000</limit>
  <limit name="max_completed_connections">100000</limit>
  <limit name="max_incomplete_connections">10000</limit>
  <limit name="max_connections_per_user">100000</limit>
  <limit name="max_pending_service_starts">10000</limit>
  <limit name="max_names_per_connection">50000</limit>
  <limit name="max_match_rules_per_connection">50000</limit>
  <limit name="max_replies_per_connection">50000</limit>
</busconfig>
CONF

set +e
dbus-run-session --config-file="$runtime/session.conf" -- "$@"
status=$?
set -e
exit $status
