# SPDX-License-Identifier: AGPL-3.0-or-later
# Sourced by scripts/sanitize.sh and scripts/fuzz.sh: configures the clang build folders.
#
#   build-asan      AddressSanitizer + UndefinedBehaviorSanitizer, with libFuzzer's coverage hooks,
#                   so one build serves both the sanitized test suite and the fuzz targets.
#   build-tsan      ThreadSanitizer, for the threaded test.
#
# In both, the framework's graphics and GUI modules are compiled without the sanitizers
# (SURLA_UNINSTRUMENTED_DRAWING; the top-level CMakeLists.txt says why that is safe).
#   build-coverage  the fuzz targets with clang's source-based coverage and no sanitizer, for
#                   scripts/fuzz.sh --coverage (outside the test command).
#
# The framework's modules are compiled from source in each folder, so each folder is a complete,
# separately instrumented build. Optimised (-O1) with line tables: fast enough to fuzz, stacks in
# reports with file and line, and much less to compile and link than full debug info.

clang_configure() {
    local dir=$1 sanitizers=$2 extra=$3
    shift 3
    local flags="-fsanitize=$sanitizers $extra -fno-omit-frame-pointer -fno-sanitize-recover=undefined -O1 -gline-tables-only"
    cmake -S . -B "$dir" -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-DNDEBUG" \
        "$@" >/dev/null
}

# The lists are handed to the compiler as copies named by their contents: neither the build tool
# nor a compiler cache looks into them, so a changed list must change the command line for the
# objects to be built again with it.
sanitizer_list() {
    local list=$1 folder=$2 copy
    copy=$(pwd)/$folder/sanitizer-lists/$(basename "$list" .txt)-$(sha1sum < "$list" | cut -c1-12).txt
    mkdir -p "$(dirname "$copy")"
    [ -f "$copy" ] || cp "$list" "$copy"
    echo "$copy"
}

configure_asan() {
    clang_configure build-asan address,undefined,fuzzer-no-link \
        "-fsanitize-coverage-ignorelist=$(sanitizer_list scripts/sanitizers/coverage-ignore.txt build-asan) -fsanitize-ignorelist=$(sanitizer_list scripts/sanitizers/ubsan-ignore.txt build-asan)" \
        -DSURLA_FUZZ=ON -DSURLA_UNINSTRUMENTED_DRAWING=ON
}

configure_coverage() {
    clang_configure build-coverage fuzzer-no-link "-fprofile-instr-generate -fcoverage-mapping" -DSURLA_FUZZ=ON
}

configure_tsan() {
    clang_configure build-tsan thread "" -DSURLA_UNINSTRUMENTED_DRAWING=ON
}

build_jobs() {
    echo "${SURLA_BUILD_JOBS:-$(nproc)}"
}
