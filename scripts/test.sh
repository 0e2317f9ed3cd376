#!/usr/bin/env bash
# Sets up, builds everything and runs the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh
cd build
ctest --output-on-failure -j"$(nproc)"
