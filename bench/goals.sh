#!/bin/bash
# The run-time goals on one file, all measured in one session so the floor and the runs share the machine's
# load: the decoding floor, `halvorin run` with a short and a whole-run selection (JSON output), opening the
# file with its MS1 TIC, and a second run in a session that holds the file open; on 2 cores and on all. The
# floor and the runs alternate round by round, and each run is also given as a multiple of the floor.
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

source "$(dirname "${BASH_SOURCE[0]}")/timing.sh"

# round LABEL THREADS PIN...: one round of the floor and every run, so that a change in the machine's load
# meets the floor and the runs alike; prints "name seconds peakMB" lines.
round() {
  local threads=$1
  shift
  echo "floor $("$@" "$build/bin/perf_floor" "$file" --threads "$threads" | sed 's/.*seconds=\([0-9.]*\).*/\1/') 0"
  for bin in "$build" ${BEFORE:+"$BEFORE"}; do
    local tag=after
    [ "$bin" != "$build" ] && tag=before
    # Each build registers its own component library in a store of its own.
    local run=(env PELMORIX_STORE="$scratch/store-$tag.ini" HALVORIN_XIC_THREADS="$threads" "$bin/bin/halvorin" run "$file"
      --quiet --ui script:/dev/null --out "$scratch/out" --format json)
    echo "run_short_$tag $(timed "$@" "${run[@]}" --select "$short")"
    echo "run_whole_$tag $(timed "$@" "${run[@]}" --select "$whole")"
  done
}

# Median seconds and median peak of each name's lines.
medians() {
  awk '{s[$1] = s[$1] " " $2; m[$1] = m[$1] " " $3; if (!($1 in seen)) {seen[$1] = 1; order[++n] = $1}}
    END {for (i = 1; i <= n; i++) print order[i], s[order[i]], "|", m[order[i]]}' |
    while read -r name rest; do
      secs=${rest% | *} mbs=${rest#* | }
      printf '%s %s %s\n' "$name" "$(tr ' ' '\n' <<< "$secs" | grep . | median)" "$(tr ' ' '\n' <<< "$mbs" | grep . | median)"
    done
}

measure() {  # label threads pin...
  local label=$1 threads=$2
  shift 2
  echo "== $label, load $(cut -d' ' -f1-3 /proc/loadavg)"
  for ((r = 0; r < repeat; r++)); do round "$threads" "$@"; done | medians |
    awk '{print} $1 == "floor" {floor = $2} $1 ~ /^run_/ && floor > 0 {printf "%s_per_floor %.2f\n", $1, $2 / floor}'
  "$@" "$build/bin/perf_pass" "$file" --only open_ms1_tic --repeat "$repeat" | sed 's/^/open_ms1_tic_median /'
  "$@" env HALVORIN_XIC_THREADS="$threads" "$build/bin/perf_session" "$file" "$short" $((repeat + 1)) 2>/dev/null |
    awk 'NR > 1 {print $8}' | median | sed 's/^/session_later_run_median /'
}

measure "2 cores" 2 taskset -c 0,1
measure "all $(nproc) cores" "$(nproc)" env
