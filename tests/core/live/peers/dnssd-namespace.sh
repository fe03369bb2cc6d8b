#!/usr/bin/env bash
# Runs a command beside a private DNS-SD daemon. Meant to run as the first program inside fresh
# network and mount namespaces (unshare --net --mount --propagation private), where only the
# loopback interface exists: a private /run, a private system bus and an Avahi daemon that
# answers on loopback only, so no packet leaves the namespace and nothing of the machine's
# own bus or daemon is touched.
#
# Usage: dnssd-namespace.sh <program> [arguments...]
# Exits with the program's status; 97 when the namespace or the daemon could not be set up,
# with the daemon's log on standard error.
set -uo pipefail

setup_failed() {
    echo "dnssd-namespace: $1" >&2
    if [ -n "${work:-}" ] && [ -f "$work/avahi.log" ]; then
        echo "---- avahi-daemon log ----" >&2
        cat "$work/avahi.log" >&2
    fi
    exit 97
}

[ $# -ge 1 ] || setup_failed "no program given"

mount -t tmpfs -o mode=755 calvora-dnssd /run || setup_failed "cannot mount a private /run"
ip link set lo up || setup_failed "cannot bring lo up"
ip link set lo multicast on || setup_failed "cannot turn multicast on for lo"

work=/run/calvora-dnssd
mkdir -p "$work" /run/dbus /run/avahi-daemon

cat >"$work/bus.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <!-- Every published test camera is a bus client of its own: room for a few hundred. -->
  <limit name="max_connections_per_user">4096</limit>
  <limit name="max_completed_connections">4096</limit>
  <limit name="max_incomplete_connections">256</limit>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF

cat >"$work/avahi.conf" <<'CONF'
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-workstation=no
publish-hinfo=no
[reflector]
enable-reflector=no
CONF

pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null
    done
    wait 2>/dev/null
}
trap cleanup EXIT

dbus-daemon --nofork --config-file="$work/bus.conf" >"$work/dbus.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    [ -S /run/dbus/system_bus_socket ] && break
    sleep 0.1
done
[ -S /run/dbus/system_bus_socket ] || setup_failed "the private bus did not start: $(cat "$work/dbus.log")"

avahi-daemon --no-chroot --no-drop-root --no-rlimits -f "$work/avahi.conf" >"$work/avahi.log" 2>&1 &
pids+=($!)
started=false
for _ in $(seq 100); do
    if grep -q "Server startup complete" "$work/avahi.log"; then
        started=true
        break
    fi
    sleep 0.1
done
[ "$started" = true ] || setup_failed "avahi-daemon did not report start-up within 10 s"

export AVAHI_COMPAT_NOWARN=1
export CALVORA_DNSSD_NAMESPACE=1
"$@"
