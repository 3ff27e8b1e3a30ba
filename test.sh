#!/usr/bin/env bash
# Builds both builds and runs every test: the Windows build under Wine, the portable
# library natively under AddressSanitizer and UBSan. Exits non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")"
bash cmake/setup-debian.sh || exit 1
jobs=$(nproc)
status=0

cmake -S . -B build/host -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null || exit 1
cmake --build build/host -j "$jobs" || exit 1
cmake -S . -B build/win -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake >/dev/null || exit 1
cmake --build build/win -j "$jobs" || exit 1

echo "== host tests (native, sanitizers)"
(cd build/host && ctest --output-on-failure -j "$jobs") || status=1
echo "== win tests (Wine)"
(cd build/win && xvfb-run -a ctest --output-on-failure -j "$jobs") || status=1
for prefix in build/win/wineprefix*/; do
  WINEPREFIX="$PWD/$prefix" wineserver -k 2>/dev/null || true
done
exit $status
