#!/usr/bin/env bash
# ThreadSanitizer run of the XIC engine, its wrapper, the host objects (the spectrum read-ahead) and the
# renderer (the JSON writer's workers): builds test_halvorin_xic, test_fastxic, test_halvorin_objects and
# test_halvorin_render with -fsanitize=thread in BUILD_DIR (default build-tsan) and runs them; any data race
# fails the run.
#   bench/tsan.sh [BUILD_DIR] [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-tsan}
jobs=${2:-8}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELMORIX_WERROR=ON \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build "$build" --target test_halvorin_xic test_fastxic test_halvorin_objects test_halvorin_render -j "$jobs"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
status=0
for t in test_halvorin_xic test_fastxic test_halvorin_objects test_halvorin_render; do
    echo "== $t under ThreadSanitizer"
    "$build/bin/$t" --gtest_brief=1 || status=1
done
exit $status
