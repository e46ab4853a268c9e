#!/bin/sh
# scripts/host-sim over a source tree with a planted compile error: it must
# show the compiler's message, name the failed build in its last line and
# exit with 4, without running anything.
# Usage: host_sim_build_error.sh SOURCE_DIR
src="$1"
work=$(mktemp -d "${TMPDIR:-/tmp}/bsphostsim.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src"
cp "$src/CMakePresets.json" "$work/src/"
cat >"$work/src/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.22)
project(planted CXX)
add_executable(tt-stack-sim fine.cpp)
add_executable(bsp-host-sim broken.cpp)
add_custom_target(bsp-host-sim-peers)
add_dependencies(bsp-host-sim-peers tt-stack-sim bsp-host-sim)
CMAKE
echo 'int main() { return 0; }' >"$work/src/fine.cpp"
echo 'int main() { return planted_undeclared_name; }' >"$work/src/broken.cpp"

BSP_NO_DEPS=1 BSP_HOST_SIM_SOURCE="$work/src" BSP_BUILD_ROOT="$work/build" \
  "$src/scripts/host-sim" -q >"$work/out" 2>"$work/err"
rc=$?
cat "$work/err"
failed=0
if [ "$rc" -ne 4 ]; then
  echo "exit status $rc, expected 4"
  failed=1
fi
if ! grep -q "planted_undeclared_name" "$work/err"; then
  echo "the compiler's message is not shown"
  failed=1
fi
last=$(tail -n 1 "$work/err")
case "$last" in
  "host-sim: the build failed: "*planted_undeclared_name*"(whole log: "*) ;;
  *) echo "the last line does not name the failed build: $last"; failed=1 ;;
esac
if [ -s "$work/out" ]; then
  echo "something ran after the failed build"
  failed=1
fi
exit $failed
