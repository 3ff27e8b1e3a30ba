#!/usr/bin/env bash
# Builds both builds and runs every test: the Windows build under Wine, the portable
# library natively under AddressSanitizer and UBSan, and a short run of every fuzz target
# (tests/fuzz). Exits non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")"
bash cmake/setup-debian.sh || exit 1
jobs=$(nproc)
status=0

cmake -S . -B build/host -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null || exit 1
cmake --build build/host -j "$jobs" || exit 1
# The toolchain file counts only when a tree is first configured; naming it again makes
# CMake warn that it went unused.
toolchain=()
[ -f build/win/CMakeCache.txt ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake)
cmake -S . -B build/win -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${toolchain[@]}" >/dev/null || exit 1
cmake --build build/win -j "$jobs" || exit 1

echo "== host tests (native, sanitizers)"
(cd build/host && ctest --output-on-failure -j "$jobs") || status=1
# A few seconds of each fuzz target (clang, its own tree build/fuzz): the targets keep
# building and shallow faults show. The long run is by hand: tests/fuzz/run.sh.
echo "== fuzz targets (short run)"
FUZZ_JOBS=$jobs tests/fuzz/run.sh 3 || status=1
echo "== win tests (Wine)"
if ! (cd build/win && xvfb-run -a ctest --output-on-failure -j "$jobs"); then
  # Under Wine a heavily loaded machine occasionally fails a test for reasons of the
  # emulation (a process start, a slow pipe). A test that fails again when run alone is a
  # real failure; one that passes is reported, loudly, and counted as passed.
  failed=$(cd build/win && sed -n 's/^[0-9]*:\(.*\)$/\1/p' Testing/Temporary/LastTestsFailed.log 2>/dev/null)
  echo "== win tests that failed, run again one at a time:"
  echo "$failed" | sed 's/^/   /'
  if (cd build/win && xvfb-run -a ctest --rerun-failed --output-on-failure -j 1); then
    echo "WARNING: the tests above failed under load and passed when run again alone."
  else
    status=1
  fi
fi
for prefix in build/win/wineprefix*/; do
  WINEPREFIX="$PWD/$prefix" wineserver -k 2>/dev/null || true
done
exit $status
