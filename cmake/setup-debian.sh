#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine (as root).
# Skips apt entirely when everything is already there.
set -euo pipefail
need=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(mingw-w64)
command -v wine >/dev/null || need+=(wine64 wine)
command -v xvfb-run >/dev/null || need+=(xvfb)
command -v xauth >/dev/null || need+=(xauth)
# The screen tests read the display from outside Wine (xwd) and cover windows (xlogo).
command -v xwd >/dev/null || need+=(x11-apps)
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
command -v python3 >/dev/null || need+=(python3)
command -v openssl >/dev/null || need+=(openssl)
command -v flock >/dev/null || need+=(util-linux)
command -v curl >/dev/null || need+=(curl)
# Headless browser of the HTTP server's end-to-end test (run with --headless --no-sandbox
# --disable-gpu --disable-quic --no-first-run --disable-background-networking
# --disable-component-update --disable-sync and a new empty --user-data-dir).
command -v chromium >/dev/null || need+=(chromium)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
# The tunnel benchmark's native peer (tests/vpn/tunnel/bench) is built over OpenSSL.
[ -f /usr/include/openssl/ssl.h ] || need+=(libssl-dev)
# The fuzz targets (tests/fuzz): clang and its libFuzzer runtime.
command -v clang++ >/dev/null || need+=(clang)
compgen -G '/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a' >/dev/null ||
  need+=(libclang-rt-14-dev)
if [ ${#need[@]} -gt 0 ]; then
  echo "setup: installing ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${need[@]}" >/dev/null
fi
