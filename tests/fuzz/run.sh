#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer, UBSan) in build/fuzz and runs
# each for the given number of seconds with its corpus, printing one line per target: runs,
# coverage, corpus size and findings.
#
#   tests/fuzz/run.sh [seconds] [target...]      seconds: 60 unless told; targets: all
#
# FUZZ_JOBS=N runs N targets at once (1 unless told), each a single process.
# A finding (a crash, a sanitizer report, a failed check, a hang over 10 s, memory over
# 2 GB) stops the run: the input is kept under tests/fuzz/findings/ and the run exits 1.
# What a target adds to its corpus stays in build/fuzz/corpus/<target>/; the seed corpus
# in tests/fuzz/corpus/<target>/ is only read.
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

seconds=${1:-60}
shift $(( $# > 0 ? 1 : 0 ))
case $seconds in ''|*[!0-9]*) echo "run.sh: seconds must be a number" >&2; exit 2;; esac
jobs=${FUZZ_JOBS:-1}
build=$root/build/fuzz
findings=$root/tests/fuzz/findings

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCV_FUZZ=ON \
        -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null || exit 1
fi
cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-$(nproc)}" --target fuzz_targets >"$build/build.log" 2>&1 || {
  tail -n 40 "$build/build.log"; echo "run.sh: the fuzz targets do not build" >&2; exit 1; }

# name <tab> program <tab> seed corpus <tab> dictionary or "-"
mapfile -t list < "$build/fuzz_targets.txt"
if [ $# -gt 0 ]; then
  chosen=()
  for want in "$@"; do
    found=
    for line in "${list[@]}"; do
      [ "${line%%$'\t'*}" = "$want" ] && chosen+=("$line") && found=1
    done
    [ -n "$found" ] || { echo "run.sh: no fuzz target '$want'" >&2; exit 2; }
  done
  list=("${chosen[@]}")
fi

mkdir -p "$build/logs" "$findings"

start_target() {   # line
  local name prog seeds dict
  IFS=$'\t' read -r name prog seeds dict <<<"$1"
  local work=$build/corpus/$name
  mkdir -p "$work"
  local args=(-max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048
              -artifact_prefix="$findings/$name-")
  [ "$dict" != "-" ] && args+=(-dict="$dict")
  # New inputs go to the first folder (the build tree's), the seeds are read from the second.
  UBSAN_OPTIONS=print_stacktrace=1 "$prog" "${args[@]}" "$work" "$seeds" >"$build/logs/$name.log" 2>&1 &
  pids[$!]=$name
}

report() {   # name status -> prints the line; returns 1 on a finding
  local name=$1 status=$2 log=$build/logs/$1.log
  local runs cov ft corpus
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  read -r cov ft corpus < <(grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' "$log" | tail -n 1 |
                            awk '{print $2, $4, $6}')
  local artifact
  artifact=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
  local found=0
  if [ "$status" -ne 0 ] || [ -n "$artifact" ]; then found=1; fi
  printf '%-22s runs %-10s cov %-6s ft %-7s corpus %-6s findings %d\n' \
         "$name" "${runs:-?}" "${cov:-?}" "${ft:-?}" "${corpus:-?}" "$found"
  if [ $found -eq 1 ]; then
    echo "  finding: ${artifact:-none written (exit $status)}"
    echo "  log: $log"
    grep -m 1 -A 30 -E '^==[0-9]+==ERROR|runtime error|check failed|ALARM|out-of-memory|deadly signal' "$log" |
      sed 's/^/  | /'
    return 1
  fi
  return 0
}

declare -A pids=()
status=0
next=0
while [ $next -lt ${#list[@]} ] || [ ${#pids[@]} -gt 0 ]; do
  while [ $status -eq 0 ] && [ $next -lt ${#list[@]} ] && [ ${#pids[@]} -lt "$jobs" ]; do
    start_target "${list[$next]}"
    next=$((next + 1))
  done
  [ ${#pids[@]} -eq 0 ] && break
  wait -n -p done_pid "${!pids[@]}"
  rc=$?
  name=${pids[$done_pid]}
  unset "pids[$done_pid]"
  if ! report "$name" "$rc"; then
    status=1
    # A finding stops the run: the targets still running end now.
    for pid in "${!pids[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${!pids[@]}"; do wait "$pid" 2>/dev/null; echo "${pids[$pid]}: stopped"; done
    pids=()
    break
  fi
done
exit $status
