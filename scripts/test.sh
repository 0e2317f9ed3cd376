#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Sets up, builds everything and runs the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

# The cross build's compiler and arm64 system root are fetched and unpacked while the regular build
# compiles (about a minute and a half, mostly downloading), and waited for before anything else
# runs; its output is printed then. The regular build skips the set-up it has just had, so that no
# other package step runs beside this one.
arm_setup=
if [ "${SURLA_ARM64:-1}" != 0 ]; then
    arm_setup_log=$(mktemp)
    bash scripts/setup.sh --arch arm64 > "$arm_setup_log" 2>&1 &
    arm_setup=$!
    trap 'wait "$arm_setup" 2> /dev/null || true' EXIT
fi

SURLA_SETUP_DONE=1 bash scripts/build.sh

if [ -n "$arm_setup" ]; then
    arm_setup_status=0
    wait "$arm_setup" || arm_setup_status=$?
    cat "$arm_setup_log"
    rm -f "$arm_setup_log"
    [ "$arm_setup_status" -eq 0 ] || exit "$arm_setup_status"
fi

# One test more than there are cores: the application's tests (one at a time) mostly wait on their X
# server, JACK server and window, so the cores still have the other tests to run meanwhile.
cd build
ctest --output-on-failure -j"$(($(nproc) + 1))"
cd ..

# A minute of audio through the soak at every rate and block size, checked block by block (about
# ten seconds). Its verdict holds whatever else the machine runs; the block times are printed as
# figures. On a quiet machine, `build/tools/surla-soak --realtime` also fails on a late block.
build/tools/surla-soak --seconds 60

# The clang builds (build-asan, build-tsan): the unit tests under AddressSanitizer with
# UndefinedBehaviorSanitizer, the threaded test under ThreadSanitizer, and a minute of each fuzzer.
# About a quarter of an hour on two cores from a clean clone, a few minutes once built;
# SURLA_ROBUST=0 leaves them out.
if [ "${SURLA_ROBUST:-1}" != 0 ]; then
    bash scripts/sanitize.sh
    bash scripts/fuzz.sh 60
fi

# The cross build for 64-bit ARM (build-arm64) and its tests under qemu's emulator: the run-time
# choice and every ARM instruction set against the plain code, the reverb table, the state round
# trips, the demo against this build's render, the LV2 bundle in an aarch64 lilv host, and the arm64
# package (tests/emulated, tests/package). The whole unit suite under emulation takes about an
# hour more: `ctest --test-dir build-arm64 -L emulated-full`. SURLA_ARM64=0 leaves them out.
if [ "${SURLA_ARM64:-1}" != 0 ]; then
    bash scripts/build.sh --arch arm64
    ctest --test-dir build-arm64 --output-on-failure -j"$(nproc)" -L '^(emulated|package)$'
fi
