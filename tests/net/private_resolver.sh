#!/bin/sh
# Runs a test program with the system's resolver in a private network and
# mount namespace: only loopback exists, /etc/hosts names quorvane-peer.test
# 127.0.0.5, and the name server is 127.0.0.1, so no lookup can leave this
# machine. Called as: sh private_resolver.sh PROGRAM [ARGS...]; it enters the
# namespaces itself. Exit 77 (a skip to ctest) when they cannot be set up.
set -eu
if [ "${1:-}" != --inside ]; then
  QUORVANE_OUTER_MNT_NS=$(readlink /proc/self/ns/mnt) QUORVANE_OUTER_NET_NS=$(readlink /proc/self/ns/net)
  export QUORVANE_OUTER_MNT_NS QUORVANE_OUTER_NET_NS
  [ -n "$QUORVANE_OUTER_MNT_NS" ] && [ -n "$QUORVANE_OUTER_NET_NS" ] || exit 77
  exec unshare -n -m sh "$0" --inside "$@" || exit 77
fi
shift
# Never touch the machine's own resolver files: go on only when both
# namespaces really differ from the ones this script was started in.
inner_mnt=$(readlink /proc/self/ns/mnt)
inner_net=$(readlink /proc/self/ns/net)
outer_mnt=${QUORVANE_OUTER_MNT_NS:-}
outer_net=${QUORVANE_OUTER_NET_NS:-}
if [ -z "$inner_mnt" ] || [ -z "$inner_net" ] || [ -z "$outer_mnt" ] || [ -z "$outer_net" ] ||
   [ "$inner_mnt" = "$outer_mnt" ] || [ "$inner_net" = "$outer_net" ]; then
  echo "private_resolver.sh: not in private namespaces; refusing to bind-mount" >&2
  exit 1
fi
ip link set lo up 2>/dev/null || exit 77
dir=$(mktemp -d /tmp/quorvane-resolver-XXXXXX)
trap 'rm -rf "$dir"' EXIT
printf '127.0.0.1 localhost\n127.0.0.5 quorvane-peer.test\n' >"$dir/hosts"
printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' >"$dir/resolv.conf"
mount --bind "$dir/hosts" /etc/hosts 2>/dev/null || exit 77
mount --bind "$dir/resolv.conf" /etc/resolv.conf 2>/dev/null || exit 77
QUORVANE_PRIVATE_RESOLVER=1 "$@"
