#!/usr/bin/env bash
# Makes the packages: the Debian source package and from it, with
# dpkg-buildpackage on a copy of this tree, the binary packages quorvane and
# quorvane-gtk and their -dbgsym packages; and the Windows zip with its
# symbols file and the installer made from its files (the windows preset,
# cpack; the installer with wixl). Everything lands in one folder,
# build/packages/ (emptied first) or FOLDER (new, or empty), with SHA256SUMS
# over the rest; the paths are printed on standard output, one a line:
#   scripts/package.sh [--no-windows] [FOLDER]
# --no-windows makes the Debian packages alone, without the Windows cross
# compiler. The copy is made under TMPDIR (or /tmp) and removed afterwards.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "package.sh: $*" >&2; exit 1; }
windows=yes
if [[ ${1:-} == --no-windows ]]; then
  windows=no
  shift
fi
[[ $# -le 1 && ${1:-} != -* ]] || fail "usage: package.sh [--no-windows] [FOLDER]"
if [[ $# -gt 0 ]]; then
  [[ ! -e $1 || -z $(ls -A "$1") ]] || fail "$1 is not empty"
  mkdir -p "$1"
  out=$(cd "$1" && pwd)
else
  out=$root/build/packages
  rm -rf "$out"
  mkdir -p "$out"
fi
if [[ $windows == yes ]]; then
  "$root/scripts/setup.sh" package
else
  "$root/scripts/setup.sh" deb
fi
cd "$root"
log=$(mktemp)
staging=$(mktemp -d)
trap 'rm -rf "$log" "$staging"' EXIT
# quiet STEP COMMAND...: runs the command, showing its output only when it fails.
quiet() {
  local step=$1
  shift
  "$@" >"$log" 2>&1 || { cat "$log" >&2; fail "$step failed"; }
}
# keep FILE: moves a file made into the output folder.
keep() {
  local name
  name=$(basename "$1")
  [[ ! -e $out/$name ]] || fail "two packages are named $name"
  mv "$1" "$out/$name"
}

# The Debian packages, from a copy of the tree that holds what the source
# package should: in a git checkout the files git knows and those it does not
# ignore (no build folders), otherwise everything but build/.
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
source="$staging/quorvane-$version"
mkdir "$source"
if [[ $(git rev-parse --show-toplevel 2>/dev/null) == "$root" ]]; then
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do [[ ! -e $file ]] || printf '%s\0' "$file"; done |
    tar --null -T - -cf - | tar -xf - -C "$source"
else
  tar --exclude=./build -cf - . | tar -xf - -C "$source"
fi
# As many compiler jobs as the caller's CMake builds would run.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
options=${DEB_BUILD_OPTIONS:-}
[[ $options == *parallel=* ]] || options="${options:+$options }parallel=$jobs"
export DEB_BUILD_OPTIONS=$options
(cd "$source" && quiet "dpkg-buildpackage" dpkg-buildpackage -us -uc)
while IFS= read -r -d '' made; do
  keep "$made"
done < <(find "$staging" -mindepth 1 -maxdepth 1 -type f -print0)

# The Windows zip, its symbols file and the installer. A build folder already configured is
# left as it is; its build runs CMake again where a CMakeLists changed.
if [[ $windows == yes ]]; then
  [[ -f build/windows/build.ninja ]] ||
    quiet "configuring the windows preset" cmake --preset windows
  quiet "building the windows preset" cmake --build --preset windows --target quorvane
  # cpack leaves its staging tree beside what it makes: only the files it
  # made come out of it.
  quiet "cpack for the windows preset" \
    cpack --config build/windows/CPackConfig.cmake -B "$staging/cpack"
  while IFS= read -r -d '' made; do
    keep "$made"
  done < <(find "$staging/cpack" -mindepth 1 -maxdepth 1 -type f -print0)
fi

# Checked with: sha256sum -c SHA256SUMS (in the folder).
(cd "$out" && find . -mindepth 1 -maxdepth 1 -type f -printf '%f\n' | LC_ALL=C sort |
  xargs -d '\n' sha256sum -- > "$staging/SHA256SUMS")
mv "$staging/SHA256SUMS" "$out/SHA256SUMS"
find "$out" -mindepth 1 -maxdepth 1 -type f | LC_ALL=C sort
