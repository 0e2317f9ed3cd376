#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Builds the test suite with clang's sanitizers and runs it:
#
#   scripts/sanitize.sh asan    the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer
#                               (build-asan, shared with the fuzz targets)
#   scripts/sanitize.sh tsan    the same suite under ThreadSanitizer (build-tsan); its threaded test
#                               (Concurrency.*) is the one that runs the audio thread against the
#                               threads of an editor and a host. The groups that only compare sound
#                               rendered on the test's own thread (the voices against the plain voice,
#                               exactness across instruction sets, the filters' and transforms'
#                               arithmetic) give it nothing to check and take most of its time; they
#                               are left to the AddressSanitizer run.
#   scripts/sanitize.sh         both
#
# Any sanitizer report fails the run. Suppressions, each with its reason, are in
# scripts/sanitizers/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/clang-builds.sh

modes=("$@")
[ ${#modes[@]} -gt 0 ] || modes=(asan tsan)

bash scripts/setup.sh
supp=$(pwd)/scripts/sanitizers

# The test groups that render on one thread only, with no other thread of ours or the framework's.
single_threaded="VoiceReference*:VoiceExactness.*:ExactOutput.*:ExactMath.*:RampedBiquad.*:FilterDesign.*"
single_threaded+=":VoiceEnvelope.*:Responses/ConvolverAgainstDirectSum.*:Transforms/PiecewiseRealFftSizes.*"

# Runs a test program in shards, as many side by side as there are cores (the suite's tests, like
# ctest's, share no files or devices). Four shards per core, taken in turn, keep the cores busy to
# the end whichever shard holds the slow tests. Each shard's output is printed after all have ended;
# any failing shard fails the run.
run_in_shards() {
    local jobs shards logs status=0
    jobs=$(build_jobs)
    shards=$((4 * jobs))
    logs=$(mktemp -d)
    seq 0 $((shards - 1)) | xargs -P "$jobs" -I{} bash -c \
        'GTEST_TOTAL_SHARDS=$1 GTEST_SHARD_INDEX={} "${@:3}" > "$2/{}" 2>&1' _ "$shards" "$logs" "$@" ||
        status=1
    for ((i = 0; i < shards; ++i)); do
        echo "-- shard $((i + 1)) of $shards"
        cat "$logs/$i"
    done
    rm -rf "$logs"
    return "$status"
}

for mode in "${modes[@]}"; do
    case $mode in
        asan)
            configure_asan
            cmake --build build-asan -j"$(build_jobs)" --target surla_tests
            ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1 \
            LSAN_OPTIONS=suppressions=$supp/lsan.supp:print_suppressions=0 \
            UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
                run_in_shards build-asan/tests/surla_tests --gtest_brief=1
            echo "sanitize asan: the test suite passed under AddressSanitizer + UndefinedBehaviorSanitizer"
            ;;
        tsan)
            configure_tsan
            cmake --build build-tsan -j"$(build_jobs)" --target surla_tests
            TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp \
                run_in_shards build-tsan/tests/surla_tests --gtest_brief=1 --gtest_filter="-$single_threaded"
            echo "sanitize tsan: the test suite passed under ThreadSanitizer"
            ;;
        *)
            echo "usage: scripts/sanitize.sh [asan] [tsan]" >&2
            exit 2
            ;;
    esac
done
