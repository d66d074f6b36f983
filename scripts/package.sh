#!/usr/bin/env bash
# Makes the packages: the Debian packages and their -dbgsym packages (release
# preset) and the Windows zip with its symbols file (windows preset). Every
# file cpack makes lands in one folder, build/packages/ (emptied first) or
# FOLDER (new, or empty); their paths are printed on standard output, one a
# line: scripts/package.sh [FOLDER]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "package.sh: $*" >&2; exit 1; }
if [[ $# -gt 0 ]]; then
  [[ ! -e $1 || -z $(ls -A "$1") ]] || fail "$1 is not empty"
  mkdir -p "$1"
  out=$(cd "$1" && pwd)
else
  out=$root/build/packages
  rm -rf "$out"
  mkdir -p "$out"
fi
"$root/scripts/setup.sh" package
cd "$root"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# quiet STEP COMMAND...: runs the command, showing its output only when it fails.
quiet() {
  local step=$1
  shift
  "$@" >"$log" 2>&1 || { cat "$log" >&2; fail "$step failed"; }
}

# Only what the packages hold: the program (its man page and changelog come
# with it) and, on Linux, the box plugin. A build folder already configured
# is left as it is; its build runs CMake again where a CMakeLists changed.
declare -A targets=([release]="quorvane quorvane-gtk" [windows]="quorvane")
for preset in release windows; do
  [[ -f build/$preset/build.ninja ]] ||
    quiet "configuring the $preset preset" cmake --preset "$preset"
  # shellcheck disable=SC2086  # the target list splits on purpose
  quiet "building the $preset preset" cmake --build --preset "$preset" --target ${targets[$preset]}
done

for preset in release windows; do
  # cpack leaves its staging tree beside what it makes: each preset gets a
  # folder of its own, and only the files it made come out of it.
  staging="$out/.cpack-$preset"
  quiet "cpack for the $preset preset" \
    cpack --config "build/$preset/CPackConfig.cmake" -B "$staging"
  while IFS= read -r -d '' made; do
    name=$(basename "$made")
    [[ ! -e $out/$name ]] || fail "two packages are named $name"
    mv "$made" "$out/$name"
  done < <(find "$staging" -mindepth 1 -maxdepth 1 -type f -print0)
  rm -rf "$staging"
done
made=$(find "$out" -mindepth 1 -maxdepth 1 -type f | sort)
[[ -n $made ]] || fail "cpack made no package"
echo "$made"
