#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Installs everything Surla's build and tests need on a Debian machine, and is cheap to run again.
#
#   1. Debian packages: compilers, JUCE's Linux dependencies, test tools (the standalone test runs
#      the application under Xvfb, a JACK server with its dummy driver and a small window manager;
#      qemu's user-mode emulators play other processors for the tests of exactness).
#   2. JUCE 8.0.6, built from Debian's source package of the next release and installed once into
#      a cache prefix outside the repository ($SURLA_CACHE, default ~/.cache/surla).
#   3. The editor's four TrueType fonts, from pinned npm packages, checked by SHA-256, into the
#      same cache ($SURLA_CACHE/fonts).
#   4. With `--arch arm64` (scripts/build.sh --arch arm64 passes it on): the cross compiler and an
#      arm64 system root in the same cache ($SURLA_CACHE/sysroot-arm64)
#      holding the Debian arm64 packages the build links and the emulated programs load, unpacked
#      there; the machine's package manager gets no foreign architecture.
#
# The source package is fetched with a private apt state folder and a sources list that reuses the
# mirror the machine's own apt configuration already names; the system's apt setup is not touched.
set -euo pipefail

arch=
while [ $# -gt 0 ]; do
    case $1 in
        --arch) arch=${2:?--arch needs a value}; shift 2 ;;
        --arch=*) arch=${1#--arch=}; shift ;;
        *) printf 'setup: unknown option %s\n' "$1" >&2; exit 2 ;;
    esac
done
case $arch in
    '' | amd64 | x86_64) arch= ;;
    arm64 | aarch64) arch=arm64 ;;
    *) printf 'setup: no cross build for %s (arm64 is the one there is)\n' "$arch" >&2; exit 2 ;;
esac

JUCE_VERSION=8.0.6
JUCE_DEBIAN_VERSION=8.0.6+ds-2
CACHE=${SURLA_CACHE:-$HOME/.cache/surla}
JUCE_PREFIX=$CACHE/juce-$JUCE_VERSION

say() { printf 'setup: %s\n' "$*" >&2; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# ---- 1. Debian packages -------------------------------------------------------------------------

packages=(
    build-essential cmake pkg-config ninja-build dpkg-dev
    libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev
    libgl1-mesa-dev libcurl4-openssl-dev libpng-dev libjpeg-dev libflac-dev libvorbis-dev
    libogg-dev zlib1g-dev
    libgtest-dev
    clang libclang-rt-dev llvm               # the sanitizers and libFuzzer; llvm-cov for fuzz coverage
    sox xvfb xauth x11-utils xdotool
    python3 jackd2 jwm x11-apps
    liblilv-dev lilv-utils lv2-dev sordi     # LV2 host library, lv2info, lv2_validate
    libfftw3-dev libhwy-dev                  # the reverb's transforms; vector maths with run-time dispatch
    desktop-file-utils xsettingsd            # desktop entry check; a display scale for the window tests
    qemu-user-static                         # other processors, emulated, for the tests of exactness
    help2man lintian                         # manual pages made from --help; Debian's package checker
    pybind11-dev python3-dev python3-numpy   # the Python module surla, against Debian's Python
    python3-soundfile python3-tqdm python3-mido python3-dask python3-distributed python3-pytest
    python3-h5py python3-torch               # the datasets' HDF5 shards; Renders in a DataLoader
    python3-hypothesis                       # the Python module's property tests
)
if [ "$arch" = arm64 ]; then
    packages+=(crossbuild-essential-arm64)   # the cross compiler; qemu-user-static runs its programs here
fi

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    say "installing ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The first Debian archive URI of the machine's own sources (deb822 or one-line format), skipping
# the security archive, which carries neither the source packages nor every arm64 package needed here.
mirror_uri() {
    {
        grep -hE '^[[:space:]]*URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null \
            | sed -E 's/^[[:space:]]*URIs:[[:space:]]*//' | tr ' ' '\n' || true
        grep -hE '^[[:space:]]*deb(-src)?[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null \
            | sed -E 's/\[[^]]*\]//' | awk '{print $2}' || true
    } | grep -E '/debian/?$' | grep -v security | head -n 1 || true
}

# ---- 2. JUCE ------------------------------------------------------------------------------------

install_juce() {
    if [ -f "$JUCE_PREFIX/lib/cmake/JUCE-$JUCE_VERSION/JUCEConfig.cmake" ]; then
        say "JUCE $JUCE_VERSION already in $JUCE_PREFIX"
        return 0
    fi

    uri=$(mirror_uri)
    [ -n "$uri" ] || { say "no Debian mirror found in the machine's apt sources"; exit 1; }

    work=$CACHE/juce-src
    rm -rf "$work"
    mkdir -p "$work/apt/lists/partial" "$work/apt/archives/partial" "$work/apt/sources.list.d" "$work/src"
    echo "deb-src $uri trixie main" > "$work/apt/sources.list"

    apt_opts=(
        -o "Dir::State=$work/apt"
        -o "Dir::State::Lists=$work/apt/lists"
        -o "Dir::State::status=/var/lib/dpkg/status"
        -o "Dir::Cache=$work/apt"
        -o "Dir::Cache::archives=$work/apt/archives"
        -o "Dir::Etc::SourceList=$work/apt/sources.list"
        -o "Dir::Etc::SourceParts=$work/apt/sources.list.d"
        -o "APT::Sandbox::User=root"
    )

    say "fetching the juce $JUCE_DEBIAN_VERSION source package"
    apt-get "${apt_opts[@]}" update -qq
    (cd "$work/src" && apt-get "${apt_opts[@]}" source --download-only "juce=$JUCE_DEBIAN_VERSION")
    (cd "$work/src" && dpkg-source -x ./*.dsc juce)

    tree=$work/src/juce
    # Debian's cmake patch hard-codes the system module folder into the installed package config;
    # an install into a private prefix needs the upstream behaviour back. The patches that link the
    # system's image and audio codecs stay.
    if grep -qx 'debian_cmake.patch' "$tree/debian/patches/series"; then
        (cd "$tree" && patch -R -p1 -s < debian/patches/debian_cmake.patch)
    fi

    say "building JUCE into $JUCE_PREFIX"
    cmake -S "$tree" -B "$work/build" -G Ninja \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$JUCE_PREFIX" \
        -DJUCE_BUILD_EXAMPLES=OFF -DJUCE_BUILD_EXTRAS=OFF >/dev/null
    cmake --build "$work/build" -j"$(nproc)"
    cmake --install "$work/build" >/dev/null
    rm -rf "$work"
    say "JUCE $JUCE_VERSION installed in $JUCE_PREFIX"
}
install_juce

# ---- 3. Fonts -----------------------------------------------------------------------------------

FONTS=$CACHE/fonts

# package@version  file inside the package  cached name  SHA-256 of the font file
fonts=(
    "@expo-google-fonts/dm-mono@0.4.2 300Light/DMMono_300Light.ttf DMMonoLight.ttf 23ed35b5229d8a55d15949efe2f7c4c817833edd82d03b241b3618640b417aa4"
    "@expo-google-fonts/dm-mono@0.4.2 400Regular/DMMono_400Regular.ttf DMMonoRegular.ttf f98ada968dc3b6b2c08d3f5caaf266977df0bfe0929372b93df5a06cf2ace450"
    "@expo-google-fonts/barlow@0.4.1 300Light/Barlow_300Light.ttf BarlowLight.ttf c9e9410bad3b4efb1cffaa0edc4f31ac2365689edbc65aa2b7c48ed0aedd46a4"
    "@expo-google-fonts/barlow@0.4.1 100Thin/Barlow_100Thin.ttf BarlowThin.ttf 547b19097809e17861a9c0a09ea41b6a98f4981c71688bf66041763080deba20"
)

font_ok() { [ -f "$1" ] && [ "$(sha256sum "$1" | cut -d' ' -f1)" = "$2" ]; }

install_fonts() {
    local missing=0 entry package file name sum
    for entry in "${fonts[@]}"; do
        read -r package file name sum <<< "$entry"
        font_ok "$FONTS/$name" "$sum" || missing=1
    done
    if [ "$missing" = 0 ]; then
        say "fonts already in $FONTS"
        return 0
    fi

    if ! command -v npm >/dev/null; then
        say "installing npm"
        as_root apt-get update -qq
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends npm
    fi

    local tmp
    tmp=$(mktemp -d)
    mkdir -p "$FONTS"
    for entry in "${fonts[@]}"; do
        read -r package file name sum <<< "$entry"
        font_ok "$FONTS/$name" "$sum" && continue
        local dir="$tmp/${package//[@\/]/_}"
        if [ ! -d "$dir" ]; then
            mkdir -p "$dir"
            (cd "$dir" && npm pack --silent "$package" >/dev/null && tar xzf ./*.tgz)
        fi
        if ! font_ok "$dir/package/$file" "$sum"; then
            say "$package: $file does not have the expected SHA-256"
            rm -rf "$tmp"
            exit 1
        fi
        cp "$dir/package/$file" "$FONTS/$name"
    done
    rm -rf "$tmp"
    say "fonts installed in $FONTS"
}
install_fonts

# ---- 4. The arm64 system root -------------------------------------------------------------------

SYSROOT=$CACHE/sysroot-arm64

# What the cross build compiles against and links, and what its programs load under the emulator.
# apt brings in their dependencies.
arm64_packages=(
    libc6-dev libstdc++6
    libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev
    libpng-dev libjpeg-dev zlib1g-dev
    libgtest-dev liblilv-dev lv2-dev
    libfftw3-dev libhwy-dev
)

install_arm64_sysroot() {
    local stamp=$SYSROOT/.surla-packages
    local wanted
    wanted=$(printf '%s\n' "package trees 1" "${arm64_packages[@]}")
    if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
        say "arm64 system root already in $SYSROOT"
        return 0
    fi

    local uri codename
    uri=$(mirror_uri)
    [ -n "$uri" ] || { say "no Debian mirror found in the machine's apt sources"; exit 1; }
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")

    # apt resolves the dependencies against an empty package status, with a private state folder and
    # arm64 as its only architecture: it downloads the packages with everything they need, which
    # are then unpacked (never installed: no maintainer script runs).
    local work=$CACHE/sysroot-arm64-apt
    rm -rf "$work" "$SYSROOT"
    mkdir -p "$work/lists/partial" "$work/archives/partial" "$work/sources.list.d" "$work/preferences.d"
    : > "$work/status"
    printf 'deb [arch=arm64] %s %s main\ndeb [arch=arm64] %s %s-updates main\n' \
        "$uri" "$codename" "$uri" "$codename" > "$work/sources.list"
    local apt_opts=(
        -o "APT::Architecture=arm64" -o "APT::Architectures::=arm64"
        -o "Dir::State=$work" -o "Dir::State::Lists=$work/lists" -o "Dir::State::status=$work/status"
        -o "Dir::Cache=$work" -o "Dir::Cache::archives=$work/archives"
        -o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=$work/sources.list.d"
        -o "Dir::Etc::Preferences=$work/preferences" -o "Dir::Etc::PreferencesParts=$work/preferences.d"
        -o "APT::Install-Recommends=false" -o "APT::Sandbox::User=root"
        -o "Debug::NoLocking=true"
    )

    say "fetching the arm64 packages for $SYSROOT"
    apt-get "${apt_opts[@]}" update -qq
    apt-get "${apt_opts[@]}" install -y -qq --download-only "${arm64_packages[@]}" >/dev/null

    # Each shared library package is also laid out as a package tree of its own, with its control
    # files in DEBIAN/: dpkg-shlibdeps reads the arm64 package's dependencies from their shlibs and
    # symbols files (cmake/dpkg-shlibdeps-cross.sh), as it reads the machine's from its dpkg database.
    mkdir -p "$SYSROOT/.debian"
    local deb control
    for deb in "$work"/archives/*.deb; do
        dpkg-deb -x "$deb" "$SYSROOT"
        control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t)
        if grep -qE '^(\./)?(shlibs|symbols)$' <<< "$control"; then
            dpkg-deb -R "$deb" "$SYSROOT/.debian/$(dpkg-deb -f "$deb" Package)"
        fi
    done

    # Links that name an absolute path would lead out of the system root into the machine's own
    # (x86-64) files, for the linker and for the emulator alike: each is made relative.
    local link target
    while IFS= read -r -d '' link; do
        target=$(readlink "$link")
        ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$SYSROOT$target")" "$link"
    done < <(find "$SYSROOT" -type l -lname '/*' -print0)

    rm -rf "$work"
    printf '%s\n' "$wanted" > "$stamp"
    say "arm64 system root in $SYSROOT"
}
if [ "$arch" = arm64 ]; then
    install_arm64_sysroot
fi
