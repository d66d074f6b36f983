#!/usr/bin/env bash
# Prints the path of a base system of this machine's Debian release, as a tar
# file, for the package tests to install the packages into: the essential
# packages and what the quorvane package's scripts call (debconf, adduser,
# libcap2-bin's setcap); with --booted, also what the booted test's system
# needs (systemd; systemd-container's systemd-nspawn, which boots it; dbus;
# polkitd and its agent pkttyagent; libnss-systemd for the names of
# DynamicUser= users; libpam-systemd for logind's sessions; apt for the
# user's guide's uninstall). It is made with mmdebstrap from the Debian archive
# exactly as this machine's apt reaches it (the Debian entries of its
# sources), and kept in /var/cache/quorvane-tests (or QUORVANE_TEST_CACHE),
# named after the state of the archive: the package lists apt last fetched.
# So it is made again only after an apt-get update that brought new lists;
# where it cannot be made then (no way to the archive), the base of an
# earlier state serves, and a line on standard error says so.
#   debian_base.sh [--cached] [--booted]
# --cached never reaches the archive: the base of this state, or else of the
# latest state there is; it fails when there is none (the test suites run in
# network namespaces of their own, which cannot reach the archive; scripts/
# setup.sh test makes the base beforehand).
set -euo pipefail
fail() { echo "debian_base.sh: $*" >&2; exit 1; }
cached_only=no
flavour=debian
include=debconf,adduser,libcap2-bin
for option in "$@"; do
  case $option in
    --cached) cached_only=yes ;;
    --booted)
      flavour=debian-booted
      include+=,systemd,systemd-container,dbus,polkitd,libnss-systemd,libpam-systemd,apt ;;
    *) fail "usage: debian_base.sh [--cached] [--booted]" ;;
  esac
done
cache=${QUORVANE_TEST_CACHE:-/var/cache/quorvane-tests}
. /etc/os-release
release=${VERSION_CODENAME:?this is not a Debian release with a code name}
arch=$(dpkg --print-architecture)

# The Debian archive's entries as apt sees them: "URI suite component" and
# the package list apt fetched for each.
targets=$(apt-get indextargets --format '$(ORIGIN)|$(CODENAME)|$(ARCHITECTURE)|$(REPO_URI) $(RELEASE) $(COMPONENT)|$(FILENAME)' \
  'Identifier: Packages' | awk -F'|' -v release="$release" -v arch="$arch" \
  '$1 == "Debian" && $3 == arch && ($2 == release || index($2, release "-") == 1)' | LC_ALL=C sort)
[[ -n $targets ]] || fail "apt knows no package list of Debian $release for $arch (run apt-get update)"
sources=$(cut -d'|' -f4 <<<"$targets" | sed 's/^/deb /')
state=$( {
  echo "$release $arch $include"
  echo "$sources"
  cut -d'|' -f5 <<<"$targets" | while IFS= read -r list; do
    [[ -r $list ]] || fail "apt's package list $list is missing (run apt-get update)"
    sha256sum <"$list"
  done
} | sha256sum | cut -c1-16)
base="$cache/$flavour-$release-$arch-$state.tar"
if [[ -f $base ]]; then
  echo "$base"
  exit 0
fi
# earlier: the base of the latest state there is, said, or a failure.
earlier() {
  local latest
  latest=$(ls -t "$cache/$flavour-$release-$arch-"*.tar 2>/dev/null | head -n 1 || true)
  [[ -n $latest ]] ||
    fail "no $flavour base system of Debian $release: run scripts/setup.sh test (outside any network namespace)"
  echo "debian_base.sh: $base is not there; $latest, of an earlier state of the archive, serves" >&2
  echo "$latest"
  exit 0
}
[[ $cached_only == no ]] || earlier
[[ $(id -u) -eq 0 ]] || fail "making the base system needs root"
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9
if [[ ! -f $base ]]; then
  log=$(mktemp)
  echo "debian_base.sh: making $base" >&2
  if ! mmdebstrap --mode=root --format=tar --variant=essential --include="$include" --architectures="$arch" \
      "$release" "$base.new" - <<<"$sources" >"$log" 2>&1; then
    tail -n 5 "$log" >&2
    rm -f "$base.new"
    echo "debian_base.sh: mmdebstrap could not make $base (full log: $log)" >&2
    earlier
  fi
  rm -f "$log"
  # Bases of an older state of the archive go.
  find "$cache" -maxdepth 1 -name "$flavour-$release-$arch-*.tar" -delete
  mv "$base.new" "$base"
fi
echo "$base"
