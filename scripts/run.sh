#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# The main job: sets up and builds what is missing, then launches the standalone instrument when a
# display is there; with no display it renders the built-in demo phrase to a WAV file instead.
set -euo pipefail
cd "$(dirname "$0")/.."

has_display() {
    [ -n "${DISPLAY:-}" ] && command -v xdpyinfo >/dev/null && xdpyinfo >/dev/null 2>&1
}

if has_display; then
    bash scripts/build.sh Surla_Standalone
    exec build/Surla_artefacts/Release/Standalone/Surla "$@"
fi

bash scripts/build.sh surla-render
mkdir -p out
echo "No display: rendering the demo phrase instead of opening the window." >&2
build/tools/surla-render --demo --out out/demo.wav "$@"
echo "Wrote $(pwd)/out/demo.wav"
