#!/bin/sh
# odd_folder.sh SOURCE WORK GENERATOR C_COMPILER CXX_COMPILER: configures the
# project from a source folder and into a build folder whose names hold
# ( ) ' [ ] and spaces, and builds what runs a shell or a glob on those paths:
# the plug-ins, the adapters' bound copies (objcopy), the LV2 bundles, the Pd
# externals and the web site where their tools are installed.
set -u
src=$1 work=$2 generator=$3 cc=$4 cxx=$5
odd="odd (1) 'q' [x]"
rm -rf "$work" && mkdir -p "$work" || exit 1
ln -s "$src" "$work/src $odd" || exit 1
build="$work/build $odd"
if ! cmake -S "$work/src $odd" -B "$build" -G "$generator" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
     -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCHMARKS=OFF >"$work/configure.log" 2>&1; then
  cat "$work/configure.log"
  exit 1
fi
targets="plinq_tilde zurodor_tilde"
listed=$(cmake --build "$build" --target help 2>/dev/null)
for t in lv2_plinq lv2_zurodor pd_plinq_tilde pd_zurodor_tilde pd_library web_site; do
  case "$listed" in *"$t"*) targets="$targets $t" ;; esac
done
echo "building: $targets"
# shellcheck disable=SC2086
cmake --build "$build" -j 2 --target $targets || exit 1
status=0
for f in "$build/plugins/plinq~.so" "$build/plugins/zurodor~.so"; do
  [ -f "$f" ] || { echo "missing: $f"; status=1; }
done
case "$targets" in *web_site*)
  for f in index.html app.js plinq.wasm zurodor.wasm; do
    [ -f "$build/web/site/$f" ] || { echo "missing: web/site/$f"; status=1; }
  done ;;
esac
[ $status = 0 ] && rm -rf "$work"
exit $status
