#!/usr/bin/env bash
# Builds and runs the tunnel benchmark under Wine against the VPN test peer.
#   tests/vpn/tunnel/bench/run_bench.sh [megabytes [rows]]
set -eu
root=$(cd "$(dirname "$0")/../../../.." && pwd)
cd "$root"
cmake --build build/win -j3 --target bench_tunnel
tests/peers/vpn_peer_ctl.sh start "$root/build/win/vpn-peer"
trap 'tests/peers/vpn_peer_ctl.sh stop "$root/build/win/vpn-peer"' EXIT
(cd build/win && "$root/cmake/wine-run.sh" tests/vpn/tunnel/bench_tunnel.exe "${1:-200}" ${2:+"$2"})
