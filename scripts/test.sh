#!/usr/bin/env bash
# Sets up, builds everything and runs the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh
cd build
ctest --output-on-failure -j"$(nproc)"
cd ..

# A minute of audio through the soak at every rate, checked block by block (about ten seconds).
# Blocks of 32 and 64 samples at 192 kHz come within 10 % of their budget on a busy machine, too
# close for a pass or fail here; `surla-soak` with its defaults covers them.
build/tools/surla-soak --seconds 60 --block-sizes 128,256,441,512,1024,2048

# The clang builds (build-asan, build-tsan): the unit tests under AddressSanitizer with
# UndefinedBehaviorSanitizer, the threaded test under ThreadSanitizer, and a minute of each fuzzer.
# About 25 minutes on two cores from a clean clone, a few once built; SURLA_ROBUST=0 leaves them out.
if [ "${SURLA_ROBUST:-1}" != 0 ]; then
    bash scripts/sanitize.sh
    bash scripts/fuzz.sh 60
fi
