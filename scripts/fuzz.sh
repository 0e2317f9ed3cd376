#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer, in build-asan)
# and runs each for a bounded time from its seed corpus in tests/fuzz/corpus.
#
#   scripts/fuzz.sh              every target for about a minute, side by side (the test command's run)
#   scripts/fuzz.sh 3600         an hour of every target
#   scripts/fuzz.sh 600 engine   ten minutes of one target (state_loader, midi_file, engine)
#
# New inputs go to build-asan/fuzz/corpus/<target>, crashes to build-asan/fuzz/findings/<target>-*;
# a finding is replayed with build-asan/tests/fuzz/fuzz_<target> <file>. Prints one line of figures
# per target and exits non-zero when any target found a fault.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/clang-builds.sh

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(state_loader midi_file engine)

bash scripts/setup.sh
configure_asan
cmake --build build-asan -j"$(build_jobs)" --target "${targets[@]/#/fuzz_}"

declare -A seeds=([state_loader]=state [midi_file]=midi [engine]=engine)
declare -A options=(
    [state_loader]="-max_len=8192 -dict=tests/fuzz/state.dict"
    [midi_file]="-max_len=4096"
    [engine]="-max_len=4096"
)

# The framework keeps a few singletons until exit; leak checking stays on for each input's own
# allocations, which is what libFuzzer checks between inputs.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# One target: its run, then a line of figures; any crash or finding is a failure.
fuzz_one() {
    local target=$1 corpus findings log code execs rate seed found
    corpus=build-asan/fuzz/corpus/$target
    findings=build-asan/fuzz/findings
    log=build-asan/fuzz/$target.log
    mkdir -p "$corpus" "$findings"
    rm -f "$findings/$target"-*

    set +e
    # shellcheck disable=SC2086
    build-asan/tests/fuzz/fuzz_"$target" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
        ${options[$target]} -artifact_prefix="$findings/$target-" \
        "$corpus" "tests/fuzz/corpus/${seeds[$target]}" > "$log" 2>&1
    code=$?
    set -e

    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    seed=$(sed -n 's/^INFO: Seed: *//p' "$log" | head -n 1)
    found=$(find "$findings" -name "$target-*" | wc -l)
    echo "fuzz $target: seconds=$seconds seed=${seed:-?} execs=${execs:-0} exec_per_sec=${rate:-0} corpus=$(ls "$corpus" | wc -l) findings=$found exit=$code"
    if [ "$code" -ne 0 ] || [ "$found" -ne 0 ]; then
        grep -m 20 -E 'ERROR|SUMMARY|runtime error|#[0-9]+ 0x' "$log" >&2 || tail -n 40 "$log" >&2
        return 1
    fi
}

# The targets run side by side, so the whole run takes the given time once, not once per target.
mkdir -p build-asan/fuzz
status=0
pids=()
for target in "${targets[@]}"; do
    fuzz_one "$target" > "build-asan/fuzz/$target.summary" 2>&1 &
    pids+=($!)
done
for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || status=1
    cat "build-asan/fuzz/${targets[$i]}.summary"
done
exit $status
