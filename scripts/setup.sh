#!/usr/bin/env bash
# Installs what building (setup.sh build), making the Debian packages
# (setup.sh deb), making every package (setup.sh package) or testing
# (setup.sh test) needs on Debian 12, as root. Each set takes the one before
# it; test also makes the Debian 12 base systems the package tests install
# into, one of them booted (tests/support/debian_base.sh), which needs the
# package archive. Silent when everything is already there.
set -euo pipefail

# The test suites are configured with every build (python3 runs some of
# them).
build_packages=(cmake ninja-build g++ pkg-config libcap-dev libcap2-bin libgtk-3-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev python3 dpkg-dev file)
# dpkg-buildpackage and debian/rules.
deb_packages=(build-essential debhelper po-debconf)
# The Windows zip's cross compiler, and wixl (msitools) for its installer; msiinfo
# (msitools) reads the installer's tables back in the tests; wixl stamps the
# installer with the time of the build, so it runs under faketime at the release's.
package_packages=(g++-mingw-w64-x86-64-posix wixl msitools faketime)
test_packages=(mingw-w64-tools wine wine64 dbus at-spi2-core
  python3-gi gir1.2-atspi-2.0 python3-dbusmock sway grim
  openbsd-inetd rdate busybox xvfb xauth openbox xdotool imagemagick x11-utils
  hyperfine time zenity clang libclang-rt-14-dev valgrind iproute2 util-linux
  tzdata lintian systemd strace gdb mmdebstrap)

case "${1:-build}" in
  build) wanted=("${build_packages[@]}") ;;
  deb) wanted=("${build_packages[@]}" "${deb_packages[@]}") ;;
  package) wanted=("${build_packages[@]}" "${deb_packages[@]}" "${package_packages[@]}") ;;
  test) wanted=("${build_packages[@]}" "${deb_packages[@]}" "${package_packages[@]}"
          "${test_packages[@]}") ;;
  *) echo "setup.sh: usage: setup.sh build|deb|package|test" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done

if [[ ${#missing[@]} -gt 0 ]]; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "setup.sh: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  echo "setup.sh: installing ${missing[*]}" >&2
  log=$(mktemp)
  if ! { apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
           --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    echo "setup.sh: apt-get failed to install: ${missing[*]} (full log: $log)" >&2
    exit 1
  fi
  rm -f "$log"
fi

if [[ ${1:-build} == test ]]; then
  "$(dirname "$0")/../tests/support/debian_base.sh" >/dev/null
  "$(dirname "$0")/../tests/support/debian_base.sh" --booted >/dev/null
fi
