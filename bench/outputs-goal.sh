#!/bin/bash
# A whole-run selection with JSON and CSV against the floor, in one session so that both share the machine's
# load: the floor (perf_floor), this build's `halvorin run` and, with BEFORE=DIR, another build's beside it,
# alternating round by round, on all cores and on 2 (taskset -c 0,1). Medians of REPEAT rounds, peak
# resident memory from /usr/bin/time. The index cache is an empty folder: every run decodes the file.
#   bench/outputs-goal.sh FILE [SELECTION]
# Environment: BUILD (default build-perf), BEFORE (a bin folder of another build), REPEAT (5).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
file=$(realpath "${1:?usage: bench/outputs-goal.sh FILE [SELECTION]}")
selection=${2:-0:1000}
bin=${BUILD:-$root/build-perf}/bin
repeat=${REPEAT:-5}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/empty"
two=(taskset -c 0,1)
all=$(nproc)

source "$(dirname "${BASH_SOURCE[0]}")/timing.sh"
floor() {  # THREADS [PREFIX...]
  local threads=$1
  shift
  "$@" "$bin/perf_floor" "$file" --threads "$threads" | sed 's/.*seconds=\([0-9.]*\).*/\1/'
}
run() {  # NAME BIN THREADS [PREFIX...]: one run of that build, each build with a store of its own
  local name=$1 dir=$2 threads=$3
  shift 3
  timed "$@" env PELMORIX_STORE="$scratch/$name.ini" HALVORIN_INDEX_CACHE="$scratch/empty" \
    HALVORIN_XIC_THREADS="$threads" "$dir/halvorin" run "$file" --quiet --ui script:/dev/null \
    --out "$scratch/out-$name" --select "$selection" --format json,csv
}

builds=(after)
PELMORIX_STORE=$scratch/after.ini "$bin/halvorin" register > /dev/null
if [[ -n ${BEFORE:-} ]]; then
  builds+=(before)
  PELMORIX_STORE=$scratch/before.ini "$BEFORE/halvorin" register > /dev/null
fi
dir_of() { [[ $1 == after ]] && echo "$bin" || echo "$BEFORE"; }
echo "== $(basename "$file") --select $selection, load $(cut -d' ' -f1-3 /proc/loadavg), $repeat rounds"
for ((r = 0; r < repeat; r++)); do
  echo "floor_all $(floor "$all") 0"
  for b in "${builds[@]}"; do echo "${b}_all $(run "$b" "$(dir_of "$b")" "$all")"; done
  echo "floor_2 $(floor 2 "${two[@]}") 0"
  for b in "${builds[@]}"; do echo "${b}_2 $(run "$b" "$(dir_of "$b")" 2 "${two[@]}")"; done
done > "$scratch/rounds"
if [[ -n ${BEFORE:-} ]]; then
  for f in result.json traces.csv peaks.csv; do
    cmp -s "$scratch/out-after/$f" "$scratch/out-before/$f" && echo "$f: the same bytes" || echo "$f: DIFFERS"
  done
fi
echo "== load $(cut -d' ' -f1-3 /proc/loadavg) at the end; $(wc -l < "$scratch/out-after/peaks.csv") lines of peaks.csv," \
  "result.json $(stat -c %s "$scratch/out-after/result.json") bytes, traces.csv $(stat -c %s "$scratch/out-after/traces.csv")"
printf '%-12s %9s %8s %9s\n' measure seconds peakMB "x floor"
for name in floor_all after_all before_all floor_2 after_2 before_2; do
  grep -q "^$name " "$scratch/rounds" || continue
  secs=$(awk -v n="$name" '$1 == n {print $2}' "$scratch/rounds" | median)
  mb=$(awk -v n="$name" '$1 == n {print $3}' "$scratch/rounds" | median)
  f=$(awk -v n="floor_${name##*_}" '$1 == n {print $2}' "$scratch/rounds" | median)
  printf '%-12s %9s %8s %9.3f\n' "$name" "$secs" "$mb" "$(awk -v a="$secs" -v b="$f" 'BEGIN {print a / b}')"
done
