#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Runs pluginval at strictness 10 on one built bundle, under a private X server.
#
# usage: pluginval_test.sh BUNDLE OUTPUT_DIR [PLUGINVAL OPTIONS...]
#
# pluginval is taken from $SURLA_PLUGINVAL, else from ../shared/tools/pluginval/pluginval beside
# the repository. Without it, or without Xvfb, the test reports a skip (77). Passes when pluginval
# exits 0 and its last line is SUCCESS; its whole log is kept in OUTPUT_DIR.
set -uo pipefail

bundle=$1
out=$2
shift 2
repo=$(cd "$(dirname "$0")/../.." && pwd)

pluginval=${SURLA_PLUGINVAL:-$repo/../shared/tools/pluginval/pluginval}
if [ ! -x "$pluginval" ]; then
    echo "SKIP: no pluginval at $pluginval (set SURLA_PLUGINVAL)"
    exit 77
fi
if ! command -v xvfb-run >/dev/null; then
    echo "SKIP: xvfb-run is not installed"
    exit 77
fi

mkdir -p "$out"
log=$out/pluginval.log
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

# A private HOME keeps pluginval's settings and any installed plug-ins out of the run.
start=$(date +%s)
# The time-out is for a test that prints nothing for five minutes: a loaded two-core machine can
# be slow, and a real hang still ends at ctest's own limit.
# The validation runs in pluginval's own child process (its default). Run in-process instead,
# pluginval 1.0.3 now and then crashes in its own main thread while shutting down, after the last
# test has completed and with its validation thread still printing; no plug-in code is on any
# thread's stack then. A crash of the plug-in in the child fails the run just the same.
HOME=$home xvfb-run -a "$pluginval" --strictness-level 10 --timeout-ms 300000 \
    --output-dir "$out" "$@" "$bundle" > "$log" 2>&1
status=$?
seconds=$(( $(date +%s) - start ))

grep -E '^(Starting test|!!!|\*\*\*|FAILED|ERROR|SUCCESS)' "$log" | tail -n 60
echo "pluginval exit=$status seconds=$seconds log=$log"

if [ "$status" -ne 0 ] || [ "$(tail -n 1 "$log" | tr -d '[:space:]')" != "SUCCESS" ]; then
    echo "pluginval failed; last lines of the log:"
    tail -n 40 "$log"
    exit 1
fi
