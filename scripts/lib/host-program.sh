# Sourced by the checks that build a host program against the built tree in
# $build and run it: cache_value NAME reads the tree's CMake cache; cxx is the
# compiler for the program (CXX, default the tree's) and run how to start it
# (RUN, default qemu-aarch64 -L / for an Arm tree, nothing otherwise).
# shellcheck shell=bash
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" | head -n1; }
cxx="${CXX:-$(cache_value CMAKE_CXX_COMPILER)}"
run="${RUN-}"
if [ -z "${RUN+set}" ] && [[ "$(basename "$cxx")" == aarch64-* ]]; then
  run="qemu-aarch64 -L /"
fi
