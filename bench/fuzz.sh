#!/usr/bin/env bash
# Runs every libFuzzer target for SECONDS each and prints targets x executions x time and the crashes.
#   bench/fuzz.sh [BUILD_DIR (default build-fuzz)] [SECONDS (default 60)] [JOBS (default 4)]
# The seeds of fuzz/corpus/ are copied into a scratch folder, so a run never grows the committed corpus.
# A crash, hang (over 10 s), leak or allocation over 2 GB leaves its input in ARTIFACTS and fails the run.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${2:-60}
jobs=${3:-4}
work=$(mktemp -d /tmp/pelmorix-fuzz.XXXXXX)
artifacts=${ARTIFACTS:-$work/artifacts}
mkdir -p "$artifacts"

run_one() {
    local target=$1 corpus=$2
    mkdir -p "$work/$target"
    cp -r "fuzz/corpus/$corpus/." "$work/$target/"
    "$build/bin/$target" "$work/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -dict=fuzz/mzml.dict -artifact_prefix="$artifacts/$target-" -print_final_stats=1 \
        >"$work/$target.log" 2>&1
    echo $? >"$work/$target.rc"
}

targets=(fuzz_mzml:mzml fuzz_mzxml:mzxml fuzz_base64:base64 fuzz_inflate:inflate fuzz_numpress:numpress fuzz_index:index
         fuzz_regional:regional fuzz_store:store fuzz_automate:automate)
running=0
for entry in "${targets[@]}"; do
    run_one "${entry%%:*}" "${entry##*:}" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
done
wait

total=0 crashes=0
printf '%-16s %14s %8s %8s\n' target executions seconds crashes
for entry in "${targets[@]}"; do
    t=${entry%%:*}
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t.log" | tail -1)
    rc=$(cat "$work/$t.rc")
    c=0
    [ "$rc" != 0 ] && c=1
    printf '%-16s %14s %8s %8s\n' "$t" "${runs:-?}" "$seconds" "$c"
    total=$((total + ${runs:-0}))
    crashes=$((crashes + c))
    if [ "$c" != 0 ]; then grep -m5 -E 'ERROR|SUMMARY|Test unit written' "$work/$t.log"; fi
done
echo "${#targets[@]} targets x ${seconds} s: ${total} executions, ${crashes} crashes (logs in $work)"
[ "$crashes" = 0 ]
