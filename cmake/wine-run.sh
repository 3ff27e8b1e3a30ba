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
  # Start the persistent server with no descriptor of ours inherited (9 is closed for it).
  if ! wineserver -p 9>&- </dev/null >/dev/null 2>&1; then :; fi
  if [ ! -f "$WINEPREFIX/.cv-booted" ]; then
    wineboot -i 9>&- </dev/null >/dev/null 2>&1
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
         /v Debugger /t REG_SZ /d '' /f 9>&- </dev/null >/dev/null 2>&1
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
         /v Auto /t REG_SZ /d 0 /f 9>&- </dev/null >/dev/null 2>&1
    touch "$WINEPREFIX/.cv-booted"
  fi
) 9>"$WINEPREFIX.lock"
exec wine "$@"
