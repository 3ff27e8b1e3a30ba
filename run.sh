#!/usr/bin/env bash
# Builds tunnelsvc and runs it in console mode under Wine (Ctrl+C ends it).
set -euo pipefail
cd "$(dirname "$0")"
bash cmake/setup-debian.sh
# The toolchain file counts only when a tree is first configured; naming it again makes
# CMake warn that it went unused.
toolchain=()
[ -f build/win/CMakeCache.txt ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake)
cmake -S . -B build/win -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${toolchain[@]}" >/dev/null
cmake --build build/win -j "$(nproc)" --target tunnelsvc
export WINEPREFIX="$PWD/build/run-prefix"
echo "tunnelsvc: $PWD/build/win/programs/tunnelsvc/tunnelsvc.exe"
echo "Wine prefix: $WINEPREFIX (registry: HKLM\\Software\\Corvane\\Corvane VPN)"
echo "Data directory: $WINEPREFIX/drive_c/ProgramData/Corvane/CorvaneVPN (logs below it and beside the program)"
exec cmake/wine-run.sh build/win/programs/tunnelsvc/tunnelsvc.exe "$@"
