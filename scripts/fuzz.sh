#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer, in build-asan)
# and runs them from their seed corpora (tests/fuzz/corpus) and the corpora earlier runs kept.
#
#   scripts/fuzz.sh                      every target for about a minute, side by side (the test
#                                        command's run)
#   scripts/fuzz.sh 3600                 an hour of every target, side by side
#   scripts/fuzz.sh 600 engine           ten minutes of one target
#   scripts/fuzz.sh --campaign HOURS [TARGET...]
#                                        every target on every core, one target after the other,
#                                        HOURS of wall time shared by all of them
#   scripts/fuzz.sh --coverage [TARGET...]
#                                        line coverage of the readers by the corpora, from a build
#                                        of its own (build-coverage)
#   scripts/fuzz.sh --totals             executions and processor time per target, all runs so far
#
# Options: --seconds N (the same as the bare number), --jobs N (cores for a campaign; all by
# default), --list (the targets). Targets: state_loader, midi_file, engine, value_text, live_midi.
#
# Each target's corpus is kept in $SURLA_CACHE/fuzz/<target>/corpus (SURLA_CACHE defaults to
# ~/.cache/surla): a run starts from it and the seeds, and at its end what it found is merged in and
# the whole minimised (libFuzzer's -merge=1). Every run adds a line to $SURLA_CACHE/fuzz/<target>/runs
# (date, commit, kind, wall seconds, processor seconds, executions, findings), from which the
# cumulative figures are printed. A crashing input goes to build-asan/fuzz/findings (and a copy to
# $SURLA_CACHE/fuzz/findings); the command that reproduces it is printed. Exits non-zero when any
# target found a fault.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/clang-builds.sh

all_targets=(state_loader midi_file engine value_text live_midi)
declare -A seeds=([state_loader]=state [midi_file]=midi [engine]=engine [value_text]=value_text [live_midi]=live_midi)
declare -A options=(
    [state_loader]="-max_len=8192 -dict=tests/fuzz/state.dict"
    [midi_file]="-max_len=4096 -dict=tests/fuzz/midi.dict"
    [engine]="-max_len=4096"
    [value_text]="-max_len=96 -dict=tests/fuzz/value_text.dict"
    [live_midi]="-max_len=4096"
)

usage() {
    sed -n '3,24p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

mode=run
seconds=60
hours=
jobs=$(build_jobs)
targets=()
while [ $# -gt 0 ]; do
    case $1 in
        --campaign) mode=campaign; hours=${2:?--campaign needs a number of hours}; shift 2 ;;
        --campaign=*) mode=campaign; hours=${1#*=}; shift ;;
        --coverage) mode=coverage; shift ;;
        --totals) mode=totals; shift ;;
        --seconds) seconds=${2:?--seconds needs a number}; shift 2 ;;
        --seconds=*) seconds=${1#*=}; shift ;;
        --jobs) jobs=${2:?--jobs needs a number}; shift 2 ;;
        --jobs=*) jobs=${1#*=}; shift ;;
        --list) printf '%s\n' "${all_targets[@]}"; exit 0 ;;
        -h | --help) usage ;;
        -*) printf 'fuzz: unknown option %s\n' "$1" >&2; usage ;;
        *)
            if [[ $1 =~ ^[0-9]+$ ]] && [ ${#targets[@]} -eq 0 ]; then
                seconds=$1
            elif [ -n "${seeds[$1]:-}" ]; then
                targets+=("$1")
            else
                printf 'fuzz: no target %s (targets: %s)\n' "$1" "${all_targets[*]}" >&2
                exit 2
            fi
            shift
            ;;
    esac
done
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
[[ $seconds =~ ^[0-9]+$ ]] && [ "$seconds" -gt 0 ] || { echo "fuzz: seconds must be a whole number above 0" >&2; exit 2; }
[[ $jobs =~ ^[0-9]+$ ]] && [ "$jobs" -gt 0 ] || { echo "fuzz: --jobs must be a whole number above 0" >&2; exit 2; }
if [ "$mode" = campaign ]; then
    [[ $hours =~ ^[0-9]*\.?[0-9]+$ ]] || { echo "fuzz: --campaign takes hours, such as 2 or 0.5" >&2; exit 2; }
fi

cache=${SURLA_CACHE:-$HOME/.cache/surla}/fuzz
commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)

# Figures of every run so far, per target: runs, executions, processor hours.
print_totals() {
    local target runs
    for target in "$@"; do
        runs=$cache/$target/runs
        [ -f "$runs" ] || { echo "fuzz $target: no runs kept yet"; continue; }
        awk -v t="$target" '{ n++; wall += $4; cpu += $5; execs += $6; found += $7 }
            END { printf "fuzz %s: all runs: runs=%d executions=%d core_hours=%.2f wall_hours=%.2f findings=%d\n",
                  t, n, execs, cpu / 3600, wall / 3600, found }' "$runs"
    done
}

if [ "$mode" = totals ]; then
    print_totals "${targets[@]}"
    exit 0
fi

# Replays every corpus through the targets built with source-based coverage (each input once,
# -runs=0) and prints the line coverage of each reader, found by the functions it is made of.
coverage() {
    local out=build-coverage/fuzz target objects=()
    bash scripts/setup.sh
    configure_coverage
    cmake --build build-coverage -j"$(build_jobs)" --target "${targets[@]/#/fuzz_}"
    rm -rf "$out"
    mkdir -p "$out/profiles"
    for target in "${targets[@]}"; do
        mkdir -p "$cache/$target/corpus"
        # shellcheck disable=SC2086
        LLVM_PROFILE_FILE="$out/profiles/$target.profraw" build-coverage/tests/fuzz/fuzz_"$target" -runs=0 \
            ${options[$target]} -artifact_prefix="$out/$target-" "$cache/$target/corpus" "tests/fuzz/corpus/${seeds[$target]}" > "$out/$target.log" 2>&1 ||
            { tail -n 20 "$out/$target.log" >&2; return 1; }
        echo "fuzz coverage: $target replayed $(find "$cache/$target/corpus" "tests/fuzz/corpus/${seeds[$target]}" -type f | wc -l) inputs"
        objects+=(-object "build-coverage/tests/fuzz/fuzz_$target")
    done
    llvm-profdata merge -sparse "$out"/profiles/*.profraw -o "$out/merged.profdata"
    # The framework's modules other than the one with the MIDI file reader, and the system's headers,
    # are left out of the export: they are most of its size and none of the readers.
    llvm-cov export -format=text -skip-expansions -instr-profile "$out/merged.profdata" "${objects[@]}" \
        -ignore-filename-regex='^/usr/' \
        -ignore-filename-regex='/modules/juce_(core|events|graphics|gui_basics|gui_extra|data_structures|audio_devices|audio_formats|audio_processors|audio_utils|dsp)/' \
        > "$out/coverage.json"
    /usr/bin/python3 scripts/fuzz_coverage.py "$out/coverage.json" --missed | tee "$out/table.txt"
}

if [ "$mode" = coverage ]; then
    coverage
    exit $?
fi

bash scripts/setup.sh
configure_asan
cmake --build build-asan -j"$(build_jobs)" --target "${targets[@]/#/fuzz_}"

# The framework keeps a few singletons until exit; leak checking stays on for each input's own
# allocations, which is what libFuzzer checks between inputs.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

work=build-asan/fuzz
findings=$work/findings
mkdir -p "$work" "$findings" "$cache/findings"

# Merges a run's new inputs into the kept corpus and minimises the whole: the inputs that together
# reach every feature the corpus reaches. The swap is locked, since runs in other checkouts share
# the cache.
keep_corpus() {
    local target=$1 found=$2 kept=$cache/$1/corpus merged
    mkdir -p "$kept"
    merged=$(mktemp -d "$cache/$target/merge.XXXXXX")
    # shellcheck disable=SC2086
    # An input that crashes while merging is left out; its copy goes into the work folder, not into
    # the folder the script runs in.
    if build-asan/tests/fuzz/fuzz_"$target" -merge=1 ${options[$target]} -artifact_prefix="$work/merge-$target-" \
        "$merged" "$kept" "$found" > "$work/$target.merge.log" 2>&1; then
        (
            flock 9
            rm -rf "$kept.old"
            mv "$kept" "$kept.old"
            mv "$merged" "$kept"
            rm -rf "$kept.old"
        ) 9> "$cache/$target/lock"
        rm -rf "$found"
    else
        rm -rf "$merged"
        echo "fuzz $target: merging the corpus failed, see $work/$target.merge.log" >&2
    fi
}

# One target for the given wall seconds (with libFuzzer's fork mode on `fork` cores when that is
# more than one), then its corpus kept and a line of figures; any crash or finding is a failure.
fuzz_one() {
    local target=$1 seconds=$2 fork=$3 kind=$4
    local found=$work/corpus/$target log=$work/$target.log times=$work/$target.times
    local code execs rate seed count wall cpu artifact
    mkdir -p "$found" "$cache/$target/corpus"
    rm -f "$findings/$target"-*

    local parallel=()
    [ "$fork" -le 1 ] || parallel=(-fork="$fork" -ignore_crashes=1)
    set +e
    TIMEFORMAT='%R %U %S'
    {
        # shellcheck disable=SC2086
        time build-asan/tests/fuzz/fuzz_"$target" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
            ${options[$target]} "${parallel[@]}" -artifact_prefix="$findings/$target-" \
            "$found" "$cache/$target/corpus" "tests/fuzz/corpus/${seeds[$target]}" > "$log" 2>&1
    } 2> "$times"
    code=$?
    set -e

    if [ "$fork" -le 1 ]; then
        execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    else
        execs=$(sed -n 's/^#\([0-9]*\): cov:.*/\1/p' "$log" | tail -n 1)
    fi
    execs=${execs:-0}
    read -r wall user sys < <(tail -n 1 "$times")
    cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.1f", u + s }')
    rate=$(awk -v e="$execs" -v c="$cpu" 'BEGIN { printf "%.0f", (c > 0 ? e / c : 0) }')
    seed=$(sed -n 's/^INFO: Seed: *//p' "$log" | head -n 1)
    count=$(find "$findings" -name "$target-*" | wc -l)

    keep_corpus "$target" "$found"
    printf '%s %s %s %.0f %s %s %s\n' "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$commit" "$kind" "$wall" "$cpu" \
        "$execs" "$count" >> "$cache/$target/runs"

    echo "fuzz $target: seconds=$seconds cores=$fork seed=${seed:-?} execs=$execs cpu_seconds=$cpu" \
        "exec_per_cpu_second=$rate corpus=$(find "$cache/$target/corpus" -type f | wc -l) findings=$count exit=$code"
    if [ "$code" -ne 0 ] || [ "$count" -ne 0 ]; then
        grep -m 20 -E 'ERROR|SUMMARY|runtime error|#[0-9]+ 0x' "$log" >&2 || tail -n 40 "$log" >&2
        for artifact in "$findings/$target"-*; do
            [ -f "$artifact" ] || continue
            cp "$artifact" "$cache/findings/"
            echo "fuzz $target: reproduce with: build-asan/tests/fuzz/fuzz_$target $artifact" >&2
        done
        return 1
    fi
}

status=0
if [ "$mode" = run ]; then
    # The targets run side by side, so the whole run takes the given time once, not once per target.
    pids=()
    for target in "${targets[@]}"; do
        fuzz_one "$target" "$seconds" 1 run > "$work/$target.summary" 2>&1 &
        pids+=($!)
    done
    for i in "${!pids[@]}"; do
        wait "${pids[$i]}" || status=1
        cat "$work/${targets[$i]}.summary"
    done
else
    # One target at a time on every core, each given an equal share of what is left of the
    # campaign's wall time, so that the merges at the ends come out of the same total.
    end=$(awk -v h="$hours" -v now="$(date +%s)" 'BEGIN { printf "%d", now + h * 3600 }')
    left=${#targets[@]}
    for target in "${targets[@]}"; do
        share=$(( (end - $(date +%s)) / left ))
        left=$((left - 1))
        [ "$share" -gt 0 ] || share=1
        fuzz_one "$target" "$share" "$jobs" campaign || status=1
    done
fi
print_totals "${targets[@]}"
exit $status
