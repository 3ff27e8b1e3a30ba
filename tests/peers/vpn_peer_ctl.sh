#!/usr/bin/env bash
# Starts or stops the VPN test peers of a build tree: one over plain TCP and one over TLS,
# each a daemon that writes its port, its process id and its events into FOLDER.
#   vpn_peer_ctl.sh start FOLDER | stop FOLDER
set -u
cmd=$1
dir=$2
here=$(cd "$(dirname "$0")" && pwd)
stop_one() {
  if [ -f "$dir/$1.pid" ]; then
    kill "$(cat "$dir/$1.pid")" 2>/dev/null
    rm -f "$dir/$1.pid"
  fi
}
case "$cmd" in
  start)
    mkdir -p "$dir"
    for m in plain tls; do
      stop_one $m
      rm -f "$dir/$m.port" "$dir/$m.events"
      extra=""
      [ $m = plain ] && extra="--plain"
      python3 "$here/vpn_peer.py" --daemon $extra --port-file "$dir/$m.port" \
          --pid-file "$dir/$m.pid" --events "$dir/$m.events" </dev/null >/dev/null 2>&1
    done
    for i in $(seq 100); do
      [ -f "$dir/plain.port" ] && [ -f "$dir/tls.port" ] && exit 0
      sleep 0.1
    done
    echo "vpn peers did not start" >&2
    exit 1
    ;;
  stop)
    stop_one plain
    stop_one tls
    ;;
esac
exit 0
