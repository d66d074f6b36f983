#!/bin/sh
# Runs a test program with the system's resolver in a private network and
# mount namespace: only loopback exists, /etc/hosts names quorvane-peer.test
# 127.0.0.5, and the name server is 127.0.0.1, so no lookup can leave this
# machine. Called as: unshare -n -m sh private_resolver.sh PROGRAM [ARGS...]
# Exit 77 (a skip to ctest) when the namespace cannot be set up.
set -eu
# Never touch the machine's own resolver files: go on only inside private
# mount and network namespaces.
for ns in mnt net; do
  [ "$(readlink /proc/self/ns/$ns)" != "$(readlink /proc/1/ns/$ns)" ] || {
    echo "private_resolver.sh: not in a private $ns namespace; refusing to bind-mount" >&2
    exit 1
  }
done
ip link set lo up 2>/dev/null || exit 77
dir=$(mktemp -d /tmp/quorvane-resolver-XXXXXX)
trap 'rm -rf "$dir"' EXIT
printf '127.0.0.1 localhost\n127.0.0.5 quorvane-peer.test\n' >"$dir/hosts"
printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' >"$dir/resolv.conf"
mount --bind "$dir/hosts" /etc/hosts 2>/dev/null || exit 77
mount --bind "$dir/resolv.conf" /etc/resolv.conf 2>/dev/null || exit 77
QUORVANE_PRIVATE_RESOLVER=1 "$@"
