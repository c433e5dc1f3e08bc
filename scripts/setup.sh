#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
# Each component lists its packages in scripts/packages/NAME.txt, one a line.
# One line per step; a step that fails shows its whole output.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
packages=()
for list in "$here"/packages/*.txt; do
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
