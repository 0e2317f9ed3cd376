#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Builds the VST3 and LV2 plug-ins and installs them for the current user, where hosts look:
#   ~/.vst3/Surla.vst3 and ~/.lv2/Surla.lv2
# An older copy of either bundle is replaced. --no-build installs what build/ already holds.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != "--no-build" ]; then
    bash scripts/build.sh Surla_VST3 Surla_LV2
fi

artefacts=build/Surla_artefacts/Release
for bundle in "$artefacts/VST3/Surla.vst3" "$artefacts/LV2/Surla.lv2"; do
    if [ ! -d "$bundle" ]; then
        echo "install-plugins: $bundle is missing; build it first" >&2
        exit 1
    fi
done

install_bundle() {
    local from=$1 folder=$2
    local to="$folder/$(basename "$from")"
    mkdir -p "$folder"
    # Copy beside the old bundle, then swap, so a host scanning meanwhile never sees half a bundle.
    rm -rf "$to.new"
    cp -R "$from" "$to.new"
    rm -rf "$to"
    mv "$to.new" "$to"
    echo "installed $to"
}

install_bundle "$artefacts/VST3/Surla.vst3" "$HOME/.vst3"
install_bundle "$artefacts/LV2/Surla.lv2" "$HOME/.lv2"
