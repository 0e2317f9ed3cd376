#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Sets up, builds everything and runs the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh
cd build
ctest --output-on-failure -j"$(nproc)"
cd ..

# A minute of audio through the soak at every rate and block size, checked block by block (about
# ten seconds). Its verdict holds whatever else the machine runs; the block times are printed as
# figures. On a quiet machine, `build/tools/surla-soak --realtime` also fails on a late block.
build/tools/surla-soak --seconds 60

# The clang builds (build-asan, build-tsan): the unit tests under AddressSanitizer with
# UndefinedBehaviorSanitizer, the threaded test under ThreadSanitizer, and a minute of each fuzzer.
# About 25 minutes on two cores from a clean clone, a few once built; SURLA_ROBUST=0 leaves them out.
if [ "${SURLA_ROBUST:-1}" != 0 ]; then
    bash scripts/sanitize.sh
    bash scripts/fuzz.sh 60
fi
