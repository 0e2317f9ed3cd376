#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Builds the release and makes its Debian packages: out/surla_<version>_<arch>.deb, the standalone
# application, the LV2 and VST3 bundles, surla-render, the desktop entry and icon; and
# out/python3-surla_<version>_<arch>.deb, the Python module. Laid out under /usr as
# `cmake --install` lays them out, with the shared libraries they need as dependencies.
#
# `--arch arm64` packages the cross build (build-arm64/, see scripts/build.sh) for 64-bit ARM: the
# instrument's package only, as the cross build leaves the Python module out.
set -euo pipefail
cd "$(dirname "$0")/.."

folder=build
arch_option=()
python_module=(_surla)
if [ "${1:-}" = --arch ]; then
    arch_option=(--arch "${2:?--arch needs a value}")
    case $2 in arm64 | aarch64) folder=build-arm64 python_module=() ;; esac
fi

bash scripts/build.sh "${arch_option[@]}" Surla_Standalone Surla_VST3 Surla_LV2 surla-render surla_icons surla_docs \
    "${python_module[@]}"

rm -rf "$folder/package"
cpack -G DEB --config "$folder/CPackConfig.cmake" -B "$folder/package" >/dev/null
mkdir -p out
for deb in "$folder"/package/*.deb; do
    cp "$deb" out/
    echo "$(pwd)/out/$(basename "$deb")"
done
