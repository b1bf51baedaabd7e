#!/bin/bash
# `halvorin xic` of many masses against the decoding floor, interleaved round by round so both meet the same
# load: the floor (perf_floor), xic with every output, xic with the table and the record only; on 2 cores
# (taskset -c 0,1) and on all. Medians of REPEAT rounds; peak resident memory from /usr/bin/time.
#   bench/xic_goal.sh FILE [MASSES]      (default 100 masses spread over 150-945 amu, ±10 ppm)
# Environment: BUILD (default build-perf), REPEAT (5), CORES (the 2-core set, default 0,1).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
file=$(realpath "${1:?usage: bench/xic_goal.sh FILE [MASSES]}")
masses=${2:-$(awk 'BEGIN {for (i = 0; i < 100; i++) printf "%s%.4f", (i ? "," : ""), 150 + i * 8.03}')}
build=${BUILD:-$(dirname "$here")/build-perf}
repeat=${REPEAT:-5}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export PELMORIX_STORE=$scratch/store.ini

source "$(dirname "${BASH_SOURCE[0]}")/timing.sh"

measure() {  # label threads pin...
  local label=$1 threads=$2
  shift 2
  echo "== $label, load $(cut -d' ' -f1-3 /proc/loadavg)"
  local xic=("$build/bin/halvorin" xic "$file" --mz "$masses" --ppm 10 --out "$scratch/out" --quiet)
  for ((r = 0; r < repeat; r++)); do
    echo "floor $("$@" "$build/bin/perf_floor" "$file" --threads "$threads" | sed 's/.*seconds=\([0-9.]*\).*/\1/') 0"
    echo "xic_all $(timed "$@" env HALVORIN_XIC_THREADS="$threads" "${xic[@]}")"
    echo "xic_csv_json $(timed "$@" env HALVORIN_XIC_THREADS="$threads" "${xic[@]}" --format csv,json)"
  done > "$scratch/rounds"
  local floor
  floor=$(awk '$1 == "floor" {print $2}' "$scratch/rounds" | median)
  for name in floor xic_all xic_csv_json; do
    local s m
    s=$(awk -v n=$name '$1 == n {print $2}' "$scratch/rounds" | median)
    m=$(awk -v n=$name '$1 == n {print $3}' "$scratch/rounds" | median)
    printf '%-14s %6.3f s  %5.2fx floor  %4d MB   (%s)\n' "$name" "$s" "$(awk -v a="$s" -v b="$floor" 'BEGIN {print a / b}')" "$m" \
      "$(awk -v n=$name '$1 == n {printf "%s ", $2}' "$scratch/rounds")"
  done
}

cat "$file" > /dev/null  # the file in the page cache, as for every round
measure "2 cores (${CORES:-0,1})" 2 taskset -c "${CORES:-0,1}"
measure "all cores ($(nproc))" "$(nproc)"
