#!/usr/bin/env bash
# Installs the Debian packages that the given purposes need, when any is
# missing: setup.sh [build] [test] [fuzz] (none given: all). Each list in
# scripts/packages/ is named for its purpose: build*.txt what building needs
# (the demo), test*.txt what only the tests need (Ardour, Chromium...),
# fuzz.txt what fuzzing needs; one package a line.
# One line per step; a step that fails shows its whole output.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
purposes=("$@")
[ ${#purposes[@]} -gt 0 ] || purposes=(build test fuzz)
lists=()
for purpose in "${purposes[@]}"; do
  case $purpose in
    build|test|fuzz) lists+=("$here"/packages/"$purpose"*.txt) ;;
    *) echo "setup: unknown purpose '$purpose' (build, test or fuzz)" >&2; exit 2 ;;
  esac
done
packages=()
for list in "${lists[@]}"; do
  while read -r p _; do
    case "$p" in ""|"#"*) continue ;; esac
    packages+=("$p")
  done < "$list"
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all ${#packages[@]} packages installed"
  exit 0
fi

sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
log=$(mktemp)
trap 'rm -f "$log"' EXIT
step() {
  local what=$1; shift
  echo "setup: $what"
  if ! "$@" >"$log" 2>&1; then
    echo "setup: failed: $what" >&2
    cat "$log" >&2
    exit 1
  fi
}
# Waits for another apt run to let go of its lock rather than failing at once.
apt=(apt-get -o DPkg::Lock::Timeout=600)
step "updating the package lists" $sudo "${apt[@]}" update
step "installing ${missing[*]}" \
  $sudo env DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y --no-install-recommends "${missing[@]}"
