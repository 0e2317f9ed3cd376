#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Configures and builds Surla (all targets, or the ones named) into build/.
#
# `--arch arm64` cross-builds the same for 64-bit ARM Linux into build-arm64/, with the toolchain
# in cmake/aarch64-linux-gnu.cmake and the system root scripts/setup.sh --arch arm64 unpacks.
# SURLA_SETUP_DONE=1 skips scripts/setup.sh for the native build (scripts/test.sh has just run it).
set -euo pipefail
cd "$(dirname "$0")/.."

arch=
if [ "${1:-}" = --arch ]; then
    arch=${2:?--arch needs a value}
    shift 2
elif [[ "${1:-}" == --arch=* ]]; then
    arch=${1#--arch=}
    shift
fi

case $arch in
    '' | amd64 | x86_64)
        [ "${SURLA_SETUP_DONE:-0}" = 1 ] || bash scripts/setup.sh
        folder=build
        cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null ;;
    arm64 | aarch64)
        bash scripts/setup.sh --arch arm64
        folder=build-arm64
        cmake -S . -B build-arm64 -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" >/dev/null ;;
    *)
        echo "build: no build for $arch (amd64, the default, or arm64)" >&2
        exit 2 ;;
esac

if [ $# -gt 0 ]; then
    cmake --build "$folder" -j"$(nproc)" --target "$@"
else
    cmake --build "$folder" -j"$(nproc)"
fi
