# Helpers the goal scripts share; sourced after they set `scratch` (a folder of their own).

# median: the median of the numbers on standard input, one a line.
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# timed COMMAND...: prints "seconds peakMB" of one run; its error output is shown when it fails.
timed() {
  /usr/bin/time -f '%e %M' -o "$scratch/time" "$@" > /dev/null 2> "$scratch/err" || { cat "$scratch/err" >&2; return 1; }
  awk '{printf "%s %d\n", $1, $2 / 1024}' "$scratch/time"
}
