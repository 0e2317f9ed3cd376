#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Builds the release and makes its Debian packages: out/surla_<version>_<arch>.deb, the standalone
# application, the LV2 and VST3 bundles, surla-render, the desktop entry and icon; and
# out/python3-surla_<version>_<arch>.deb, the Python module. Laid out under /usr as
# `cmake --install` lays them out, with the shared libraries they need as dependencies.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh Surla_Standalone Surla_VST3 Surla_LV2 surla-render surla_icons surla_docs _surla

rm -rf build/package
cpack -G DEB --config build/CPackConfig.cmake -B build/package >/dev/null
mkdir -p out
for deb in build/package/*.deb; do
    cp "$deb" out/
    echo "$(pwd)/out/$(basename "$deb")"
done
