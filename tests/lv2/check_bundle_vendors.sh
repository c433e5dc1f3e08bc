#!/bin/sh
# check_bundle_vendors.sh WORK_DIR CHECK_BUNDLE_ARGS...: check_bundle.sh passes
# with another vendor's broken bundle installed beside LV2's own vocabularies,
# as on a user's machine with other plug-ins: a copy of /usr/lib/lv2 (links)
# with one bundle whose port index is no number.
work=$1
shift
rm -rf "$work" && mkdir -p "$work/broken.lv2" || exit 1
for b in /usr/lib/lv2/*.lv2; do [ -e "$b" ] && ln -s "$b" "$work/"; done
cat >"$work/broken.lv2/manifest.ttl" <<'TTL'
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
<urn:vendor:broken> a lv2:Plugin ; lv2:binary <broken.so> ; rdfs:seeAlso <broken.ttl> .
TTL
cat >"$work/broken.lv2/broken.ttl" <<'TTL'
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
<urn:vendor:broken> a lv2:Plugin ;
  lv2:port [ a lv2:InputPort , lv2:ControlPort ; lv2:index "zero" ; lv2:symbol "x" ; lv2:name "x" ] .
TTL
LV2_SPEC_DIR=$work sh "$(dirname "$0")/check_bundle.sh" "$@"
