#!/usr/bin/env bash
# Set-up, then every test of the build; then the unit tests once more in an
# AddressSanitizer + UBSan build with the programs' edge cases, and the fuzz targets for
# a bounded time.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 4)

"$top/scripts/setup.sh"
ctest --test-dir "$top/build" --output-on-failure -j "$jobs" --timeout 900

asan_dir=${VELK_ASAN_BUILD_DIR:-$top/build-asan}
sndfile_prefix=${VELK_BUILD_DIR:-$top/build}/deps/sndfile-static
if [ ! -f "$asan_dir/build.ninja" ] ||
   ! grep -qx "VELK_SNDFILE_PREFIX:PATH=$sndfile_prefix" "$asan_dir/CMakeCache.txt"; then
  rm -f "$asan_dir/CMakeCache.txt"
  CC=clang CXX=clang++ cmake -S "$top" -B "$asan_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELK_SANITIZE=ON -DVELK_BUILD_BENCHMARKS=OFF -DVELK_BUILD_FUZZERS=ON \
    -DVELK_SNDFILE_PREFIX="$sndfile_prefix" > /dev/null
fi
cmake --build "$asan_dir"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$asan_dir" --output-on-failure -j "$jobs" -L 'unit|fuzz|edge' --timeout 900
