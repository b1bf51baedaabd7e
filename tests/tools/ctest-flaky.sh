#!/usr/bin/env bash
# Runs ctest in the current build folder; a test that fails is run once more, only to tell a flaky failure
# from a steady one. Flaky tests are listed loudly (and in flaky-tests.txt) but do not fail the run; a test
# that fails twice does.
set -uo pipefail
jobs=${1:-$(nproc)}
rm -f flaky-tests.txt
if ctest --output-on-failure -j "$jobs"; then exit 0; fi
failed=$(sed 's/^[0-9]*://' Testing/Temporary/LastTestsFailed.log)
echo "Running the failed tests once more to tell flaky from steady failures:"
if ctest --output-on-failure --rerun-failed; then
  printf '%s\n' "$failed" > flaky-tests.txt
  echo "==================== FLAKY: failed once, passed when run again ===================="
  printf '  %s\n' $failed
  echo "===================================================================================="
  exit 0
fi
echo "Steady failures:"
sed 's/^[0-9]*:/  /' Testing/Temporary/LastTestsFailed.log
exit 1
