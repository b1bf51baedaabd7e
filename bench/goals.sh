#!/bin/bash
# The run-time goals on one file, all measured in one session so the floor and the runs share the machine's
# load: the decoding floor, `halvorin run` with a short and a whole-run selection (JSON output), opening the
# file with its MS1 TIC, and a second run in a session that holds the file open; on 2 cores and on all.
# Medians of REPEAT runs; peak resident memory from /usr/bin/time.
#   bench/goals.sh FILE [SHORT_SELECTION] [WHOLE_SELECTION]
# Environment: BUILD (default build-perf), REPEAT (3), BEFORE (another build folder whose halvorin is timed
# beside this one, for before/after figures).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
file=$(realpath "${1:?usage: bench/goals.sh FILE [SHORT_SELECTION] [WHOLE_SELECTION]}")
short=${2:-4.0:5.0}
whole=${3:-1:89}
build=${BUILD:-$root/build-perf}
repeat=${REPEAT:-3}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export PELMORIX_STORE=$scratch/store.ini

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# timed COMMAND...: prints "seconds peakMB" of one run.
timed() {
  /usr/bin/time -f '%e %M' -o "$scratch/time" "$@" > /dev/null 2> "$scratch/err" || { cat "$scratch/err" >&2; return 1; }
  awk '{printf "%s %d\n", $1, $2 / 1024}' "$scratch/time"
}

# row NAME COMMAND...: median seconds and peak of REPEAT runs.
row() {
  local name=$1
  shift
  local s=() m=()
  for ((r = 0; r < repeat; r++)); do
    read -r sec mb < <(timed "$@")
    s+=("$sec") m+=("$mb")
  done
  printf '%s %s %s\n' "$name" "$(printf '%s\n' "${s[@]}" | median)" "$(printf '%s\n' "${m[@]}" | median)"
}

floor_seconds() {  # threads pin...
  local threads=$1
  shift
  for ((r = 0; r < repeat; r++)); do
    "$@" "$build/bin/perf_floor" "$file" --threads "$threads" | sed 's/.*seconds=\([0-9.]*\).*/\1/'
  done | median
}

measure() {  # label threads pin...
  local label=$1 threads=$2
  shift 2
  echo "== $label, load $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "floor $(floor_seconds "$threads" "$@")"
  for bin in "$build" ${BEFORE:+"$BEFORE"}; do
    local tag=after
    [ "$bin" != "$build" ] && tag=before
    # Each build registers its own component library in a store of its own.
    row "run_short_$tag" "$@" env PELMORIX_STORE="$scratch/store-$tag.ini" HALVORIN_XIC_THREADS="$threads" "$bin/bin/halvorin" run "$file" --select "$short" \
      --quiet --ui script:/dev/null --out "$scratch/out" --format json
    row "run_whole_$tag" "$@" env PELMORIX_STORE="$scratch/store-$tag.ini" HALVORIN_XIC_THREADS="$threads" "$bin/bin/halvorin" run "$file" --select "$whole" \
      --quiet --ui script:/dev/null --out "$scratch/out" --format json
  done
  "$@" "$build/bin/perf_pass" "$file" --only open_ms1_tic --repeat "$repeat" | sed 's/^/open_ms1_tic_median /'
  "$@" env HALVORIN_XIC_THREADS="$threads" "$build/bin/perf_session" "$file" "$short" $((repeat + 1)) 2>/dev/null |
    awk 'NR > 1 {print $8}' | median | sed 's/^/session_later_run_median /'
}

measure "2 cores" 2 taskset -c 0,1
measure "all $(nproc) cores" "$(nproc)" env
