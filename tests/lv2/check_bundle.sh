#!/bin/sh
# check_bundle.sh BUNDLE_DIR URI SYMBOL... -- PRESET...: the bundle's .ttl files
# pass the schema check, and lv2info shows every port symbol and preset name.
# Exit 77 (skipped) when a tool is missing.
bundle=$(cd "$1" && pwd) uri=$2
shift 2
for t in sord_validate lv2info; do
  command -v $t >/dev/null || { echo "skipped: $t is not installed"; exit 77; }
done
# The schemas are LV2's own vocabulary bundles (and its RDF and OWL
# vocabularies), never the plug-ins of other vendors that share the folder:
# their errors are not ours. LV2_SPEC_DIR names the folder (a test's copy).
spec_dir=${LV2_SPEC_DIR:-/usr/lib/lv2}
schemas=$(for m in "$spec_dir"/*.lv2/manifest.ttl; do
  [ -f "$m" ] || continue
  if grep -q '^<http://lv2plug.in/ns/' "$m" ||
     { grep -q 'a owl:Ontology' "$m" && ! grep -q 'lv2:Plugin' "$m"; }; then
    find -L "$(dirname "$m")" -name '*.ttl' -not -name '*.doap.ttl'
  fi
done | sort)
[ -n "$schemas" ] || { echo "skipped: no LV2 vocabulary bundles in $spec_dir"; exit 77; }
out=$(sord_validate $schemas "$bundle"/*.ttl 2>&1) || { echo "$out"; exit 1; }
echo "$out" | grep -q "Found 0 errors" || { echo "$out"; exit 1; }
info=$(LV2_PATH="$(dirname "$bundle"):/usr/lib/lv2" lv2info "$uri" 2>&1)
status=0
presets=no
for want in "$@"; do
  if [ "$want" = "--" ]; then presets=yes; continue; fi
  if [ $presets = yes ]; then
    echo "$info" | sed -n '/Presets:/,/Port 0:/p' | grep -q "^[[:space:]]*$want\$" || { echo "no preset '$want'"; status=1; }
  else
    echo "$info" | grep -q "Symbol:[[:space:]]*$want\$" || { echo "no port '$want'"; status=1; }
  fi
done
[ $status = 0 ] || echo "$info"
exit $status
