#!/bin/bash
# The XIC index's goals on one file, in one session so the floor and the runs share the machine's load; the
# floor and each measure alternate round by round. Medians of REPEAT rounds; peak resident memory from
# /usr/bin/time. On 2 cores (taskset -c 0,1): the floor, `run --index` building the index in its own pass,
# a short selection end to end (every output) served from the index, 1000 random 10-ppm XICs (perf_index).
# On all cores: the floor, `halvorin index`, a whole-run selection with JSON and CSV with and without index.
#   bench/index-goals.sh FILE [SHORT_SELECTION] [WHOLE_SELECTION]
# Environment: BUILD (default build-perf), REPEAT (5).
set -euo pipefail
# Paths with blanks are not supported: the run commands are built as words.
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
file=$(realpath "${1:?usage: bench/index-goals.sh FILE [SHORT_SELECTION] [WHOLE_SELECTION]}")
short=${2:-10.0:11.0}
whole=${3:-0:1000}
build=${BUILD:-$root/build-perf}
repeat=${REPEAT:-5}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export PELMORIX_STORE=$scratch/store.ini
cache=$scratch/cache
empty=$scratch/empty
mkdir -p "$cache" "$empty"
halvorin=$build/bin/halvorin
two=(taskset -c 0,1)
all=$(nproc)

source "$(dirname "${BASH_SOURCE[0]}")/timing.sh"
floor() { "$@" "$build/bin/perf_floor" "$file" --threads "$threads" | sed 's/.*seconds=\([0-9.]*\).*/\1/'; }
run() {  # CACHE THREADS: the start of a run of the file with the index cache CACHE on THREADS XIC threads
  echo env HALVORIN_INDEX_CACHE="$1" HALVORIN_XIC_THREADS="$2" "$halvorin" run "$file" --quiet --ui script:/dev/null \
    --out "$scratch/out"
}

"$halvorin" register > /dev/null
HALVORIN_INDEX_CACHE=$cache "$halvorin" index --quiet "$file"
index=$(ls "$cache"/*.hxi)
echo "== $(basename "$file"): $(stat -c %s "$file") bytes, index $(stat -c %s "$index") bytes," \
  "ratio $(awk -v a="$(stat -c %s "$index")" -v b="$(stat -c %s "$file")" 'BEGIN {printf "%.3f", a / b}')"
echo "== load $(cut -d' ' -f1-3 /proc/loadavg), $repeat rounds"
for ((r = 0; r < repeat; r++)); do
  threads=2
  echo "floor_2 $(floor "${two[@]}") 0"
  rm -rf "$scratch/building" && mkdir -p "$scratch/building"
  echo "run_short_building_index_2 $(timed "${two[@]}" $(run "$scratch/building" 2) --select "$short" --index)"
  echo "run_short_index_2 $(timed "${two[@]}" $(run "$cache" 2) --select "$short")"
  echo "run_short_decoding_2 $(timed "${two[@]}" $(run "$empty" 2) --select "$short")"
  echo "xic1000_index_2 $(HALVORIN_INDEX_CACHE=$cache "${two[@]}" "$build/bin/perf_index" "$file" --threads 2 --repeat 1 |
    sed -n 's/^xic_index_seconds \([0-9.]*\).*/\1/p') 0"
  threads=$all
  echo "floor_all $(floor) 0"
  echo "index_all $(timed env HALVORIN_INDEX_CACHE="$cache" "$halvorin" index --force --quiet "$file")"
  echo "run_whole_index_all $(timed $(run "$cache" "$all") --select "$whole" --format json,csv)"
  echo "run_whole_decoding_all $(timed $(run "$empty" "$all") --select "$whole" --format json,csv)"
done > "$scratch/rounds"

awk '{s[$1] = s[$1] " " $2; m[$1] = m[$1] " " $3; if (!($1 in seen)) {seen[$1] = 1; order[++n] = $1}}
  END {for (i = 1; i <= n; i++) print order[i], s[order[i]], "|", m[order[i]]}' "$scratch/rounds" |
  while read -r name rest; do
    secs=${rest% | *} mbs=${rest#* | }
    printf '%s %s %s\n' "$name" "$(tr ' ' '\n' <<< "$secs" | grep . | median)" "$(tr ' ' '\n' <<< "$mbs" | grep . | median)"
  done > "$scratch/medians"
f2=$(awk '$1 == "floor_2" {print $2}' "$scratch/medians")
fa=$(awk '$1 == "floor_all" {print $2}' "$scratch/medians")
printf '%-28s %9s %8s %9s\n' measure seconds peakMB "x floor"
while read -r name secs mb; do
  f=$f2
  [[ $name == *_all ]] && f=$fa
  printf '%-28s %9s %8s %9.3f\n' "$name" "$secs" "$mb" "$(awk -v a="$secs" -v b="$f" 'BEGIN {print a / b}')"
done < "$scratch/medians"
