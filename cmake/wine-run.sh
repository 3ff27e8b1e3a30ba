#!/usr/bin/env bash
# Runs a Windows program under Wine with a prefix of its own inside the build tree.
#   WINEPREFIX defaults to <build>/wineprefix, found from this script's caller's
#   working directory upwards (CTest runs tests inside the build tree).
# A persistent wineserver is started once, outside the caller's pipes, under a lock;
# a new prefix is booted and its crash debugger blanked so that a crash is a crash.
set -u
if [ -z "${WINEPREFIX:-}" ]; then
  d=$PWD
  while [ "$d" != "/" ] && [ ! -f "$d/CMakeCache.txt" ]; do d=$(dirname "$d"); done
  if [ -f "$d/CMakeCache.txt" ]; then WINEPREFIX="$d/wineprefix"; else WINEPREFIX="$PWD/wineprefix"; fi
fi
export WINEPREFIX
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEARCH=win64
mkdir -p "$WINEPREFIX"
(
  flock 9
  quiet() { "$@" 9>&- </dev/null >/dev/null 2>&1; }
  # wineserver -p exits 0 only when it started a new server. Whenever a server is new, the
  # system processes (service manager, device manager) are started here, with no pipe of
  # the caller's inherited: started by a test they would hold its output open.
  if quiet wineserver -p; then
    if [ ! -f "$WINEPREFIX/.cv-booted" ]; then
      quiet wineboot -i
      quiet wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
            /v Debugger /t REG_SZ /d '' /f
      quiet wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
            /v Auto /t REG_SZ /d 0 /f
      # The first boot leaves two service managers running, between which service-manager
      # clients alternate: restart the server once so that only one comes up.
      quiet wineserver -k
      quiet wineserver -w
      quiet wineserver -p
      touch "$WINEPREFIX/.cv-booted"
    fi
    quiet wineboot
  fi
) 9>"$WINEPREFIX.lock"
exec wine "$@"
