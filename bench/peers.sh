#!/bin/bash
# Runs `halvorin run` and the peers on one file for the same job, each REPEAT times under /usr/bin/time -v
# on the same cores, and prints one table of medians, ratios to halvorin and peak memory.
#   bench/peers.sh FILE [START:END]
# Environment: BUILD (the build folder, default build-perf), REPEAT (3), CORES (default: all), TOOLS (a
# subset of "halvorin halvorin-1core pymzml msconvert fileinfo"), SCRATCH (default a temporary folder).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
file=$(realpath "${1:?usage: bench/peers.sh FILE [START:END]}")
select=${2:-4.0:5.0}
build=${BUILD:-$root/build-perf}
repeat=${REPEAT:-3}
cores=${CORES:-$(nproc)}
tools=${TOOLS:-"halvorin halvorin-1core pymzml msconvert fileinfo"}
scratch=${SCRATCH:-$(mktemp -d)}
mkdir -p "$scratch"
cpus="0-$((cores - 1))"

# The peers come from Debian; install what is missing (needs root, as on the benchmark machines).
missing=()
while read -r package; do
  [ -z "$package" ] && continue
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done < "$here/packages.txt"
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing ${missing[*]}" >&2
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

run_tool() {  # tool -> the command line
  case "$1" in
    halvorin) echo "env PELMORIX_STORE=$scratch/store.ini $build/bin/halvorin run $file --select $select --quiet --ui script:/dev/null --out $scratch/halvorin" ;;
    halvorin-1core) echo "env PELMORIX_STORE=$scratch/store.ini HALVORIN_XIC_THREADS=1 taskset -c 0 $build/bin/halvorin run $file --select $select --quiet --ui script:/dev/null --out $scratch/halvorin1" ;;
    pymzml) echo "/usr/bin/python3 $here/perf/peer_pymzml.py $file ${select%%:*} ${select##*:}" ;;
    msconvert) echo "msconvert $file --mzML --64 --zlib -o $scratch/msconvert" ;;
    fileinfo) echo "FileInfo -in $file" ;;
  esac
}

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

declare -A seconds memory
for tool in $tools; do
  command=$(run_tool "$tool")
  times=() peaks=()
  for ((r = 0; r < repeat; r++)); do
    log="$scratch/$tool.$r.time"
    if ! taskset -c "$cpus" /usr/bin/time -v $command > "$scratch/$tool.$r.out" 2> "$log"; then
      echo "$tool failed; see $log" >&2
      continue 2
    fi
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$log" | awk -F: '{s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s}')
    times+=("$wall")
    peaks+=("$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")")
  done
  seconds[$tool]=$(printf '%s\n' "${times[@]}" | median)
  memory[$tool]=$(printf '%s\n' "${peaks[@]}" | median)
done

echo "file $(basename "$file") ($(($(stat -c %s "$file") / 1000000)) MB), selection $select, $cores cores, median of $repeat, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-16s %10s %12s %10s\n' tool seconds "x halvorin" "peak MB"
base=${seconds[halvorin]:-}
for tool in $tools; do
  [ -z "${seconds[$tool]:-}" ] && continue
  ratio=-
  [ -n "$base" ] && ratio=$(awk -v a="${seconds[$tool]}" -v b="$base" 'BEGIN {printf "%.1f", a / b}')
  printf '%-16s %10s %12s %10d\n' "$tool" "${seconds[$tool]}" "$ratio" $((memory[$tool] / 1024))
done
