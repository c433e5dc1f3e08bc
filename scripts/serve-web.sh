#!/usr/bin/env bash
# Serves the built page on 127.0.0.1 and prints its address: serve-web.sh [PORT]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ -f "$root/build/web/site/index.html" ] || "$root/scripts/build-web.sh"
exec node "$root/scripts/serve-web.mjs" "$root/build/web/site" "${1:-8000}"
