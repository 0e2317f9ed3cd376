#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Builds the release and makes its Debian package, out/surla_<version>_<arch>.deb: the standalone
# application, the LV2 and VST3 bundles, surla-render, the desktop entry and icon, laid out under
# /usr as `cmake --install` lays them out, with the shared libraries it needs as dependencies.
#
# `--arch arm64` packages the cross build (build-arm64/, see scripts/build.sh) for 64-bit ARM.
set -euo pipefail
cd "$(dirname "$0")/.."

folder=build
arch_option=()
if [ "${1:-}" = --arch ]; then
    arch_option=(--arch "${2:?--arch needs a value}")
    case $2 in arm64 | aarch64) folder=build-arm64 ;; esac
fi

bash scripts/build.sh "${arch_option[@]}" Surla_Standalone Surla_VST3 Surla_LV2 surla-render surla_icons

rm -rf "$folder/package"
cpack -G DEB --config "$folder/CPackConfig.cmake" -B "$folder/package" >/dev/null
mkdir -p out
for deb in "$folder"/package/*.deb; do
    cp "$deb" out/
    echo "$(pwd)/out/$(basename "$deb")"
done
