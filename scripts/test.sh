#!/usr/bin/env bash
# Builds the program and runs the whole test suite headless. Installs what is missing
# for that: the build's packages and the test tools (scripts/install-deps.sh --test),
# ser2net among them, whose system service is kept from running: the tests start the
# ser2net program themselves on ports of their own.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --test
# Every C++ file formatted as .clang-format says, before anything is built.
bash scripts/check-format.sh
# The tests and benchmarks explicitly: scripts/start.sh may have made this folder without.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_TESTS=ON -DQV_BUILD_BENCH=ON
cmake --build build -j2
export QT_QPA_PLATFORM=offscreen
# Two at a time: most tests spend their time waiting on timers, peers and pseudo-terminals.
ctest --test-dir build -j2 --output-on-failure
