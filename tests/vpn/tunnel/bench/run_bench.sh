#!/usr/bin/env bash
# Builds and runs the tunnel benchmark under Wine against a peer on this machine.
#   tests/vpn/tunnel/bench/run_bench.sh [megabytes [rows]]
# PEER=native (the default): the benchmark's own peer, a native program over OpenSSL built
# in build/bench-peer (without sanitizers). PEER=python: the VPN test peer of the tests.
set -eu
root=$(cd "$(dirname "$0")/../../../.." && pwd)
cd "$root"
peer=${PEER:-native}
cmake --build build/win -j3 --target bench_tunnel
case "$peer" in
  native)
    if [ ! -f build/bench-peer/build.ninja ]; then
      # ccache only where the machine has it: nothing installs it.
      launcher=()
      if command -v ccache >/dev/null 2>&1; then
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
      fi
      cmake -S . -B build/bench-peer -G Ninja -DCMAKE_BUILD_TYPE=Release -DCV_SANITIZE=OFF \
        ${launcher[@]+"${launcher[@]}"} >/dev/null
    fi
    cmake --build build/bench-peer -j3 --target bench_peer
    dir="$root/build/bench-peer/run"
    mkdir -p "$dir"
    rm -f "$dir/tls.port"
    build/bench-peer/tests/vpn/tunnel/bench_peer --port-file "$dir/tls.port" \
      --cert tests/peers/certs/server.pem --key tests/peers/certs/server.key </dev/null &
    pid=$!
    trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null' EXIT
    for _ in $(seq 100); do
      [ -f "$dir/tls.port" ] && break
      sleep 0.1
    done
    [ -f "$dir/tls.port" ] || { echo "the benchmark peer did not start" >&2; exit 1; }
    port=$(cat "$dir/tls.port")
    ;;
  python)
    tests/peers/vpn_peer_ctl.sh start "$root/build/win/vpn-peer"
    trap 'tests/peers/vpn_peer_ctl.sh stop "$root/build/win/vpn-peer"' EXIT
    port=$(cat "$root/build/win/vpn-peer/tls.port")
    ;;
  *)
    echo "PEER is native or python" >&2
    exit 2
    ;;
esac
# Wine's sockets live in its server: a server of this prefix left from another network
# namespace would make the benchmark's connections there. Each run has a server of its own.
export WINEPREFIX="$root/build/win/wineprefix"
wineserver -k 2>/dev/null || true
echo "peer: $peer"
status=0
(cd build/win && "$root/cmake/wine-run.sh" tests/vpn/tunnel/bench_tunnel.exe "${1:-200}" "${2:-all}" "$port") || status=$?
wineserver -k 2>/dev/null || true
exit $status
