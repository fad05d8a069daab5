#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan
# and runs the whole test suite there headless, packaging checks excepted (they test
# the install tree and the .deb, not our code). Any sanitizer report fails its test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --test

# Leaks inside the system's Qt/fontconfig libraries are suppressed by the committed
# list; leaks in our own code are never suppressed. No strict_string_checks: with it,
# libxkbcommon-x11 (the xcb platform, under the start script's test) trips the strndup
# check on the counted, unterminated names it copies.
export ASAN_OPTIONS="halt_on_error=1:print_stacktrace=1:detect_leaks=1:check_initialization_order=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan.supp:print_suppressions=0"

# -O1 keeps the stack traces readable and the timing-dependent tests fast enough.
# The benchmarks are timings, not checks: they are not built here.
cmake -S . -B build-asan -DQV_SANITIZE=ON -DQV_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-g -O1"
cmake --build build-asan -j2
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build-asan -j2 --output-on-failure --label-exclude packaging
