#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite through CTest.
# Arguments go to ctest. With ZELVORINE_SANITIZE=1 the suite is built with clang under
# AddressSanitizer and UndefinedBehaviorSanitizer in build-sanitize, with the fuzz targets, and
# run there.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh test
if [ "${ZELVORINE_SANITIZE:-0}" = 1 ]; then
  build=build-sanitize
  CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
    -DZELVORINE_SANITIZE=ON -DZELVORINE_FUZZ=ON >/dev/null
  # fast_unwind_on_malloc stays at its default: the slow unwinder deadlocks in libgcc's.
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0"
  # Mesa's software driver is unloaded at glfwTerminate; the leak check at exit then cannot name
  # the library its blocks came from, and no suppression can match them. Loaded at start, the
  # driver stays loaded, and its blocks are named (see lsan.supp).
  driver=$(ls /usr/lib/*/dri/swrast_dri.so 2>/dev/null | head -n 1)
  [ -z "$driver" ] || export LD_PRELOAD="$driver${LD_PRELOAD:+:$LD_PRELOAD}"
else
  build=build-tests
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
fi
cmake --build "$build" -j"$(nproc)"
cd "$build"
ctest --output-on-failure -j"$(nproc)" "$@"
