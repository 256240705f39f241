#!/bin/sh
# Runs a command in a network namespace of its own with only loopback up, so a test never binds
# the machine's real network address. "lan" gives loopback a private address and a default route
# through it, which the system then picks as the source of outgoing traffic; "offline" leaves the
# namespace without any route out. The variable ORVEL_HOST_NAMESPACE tells the tests which.
# Without root the namespace comes with a user namespace of its own (unshare -r).
set -eu
mode="$1"
shift
if [ "$(id -u)" -eq 0 ]; then unshare_flags=-n; else unshare_flags=-rn; fi
exec unshare "$unshare_flags" /bin/sh -eu -c '
mode="$1"
shift
ip link set lo up
if [ "$mode" = lan ]; then
  ip addr add 192.168.77.2/32 dev lo
  ip route add default dev lo src 192.168.77.2
fi
ORVEL_HOST_NAMESPACE="$mode" exec "$@"
' sh "$mode" "$@"
