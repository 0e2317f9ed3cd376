# SPDX-License-Identifier: AGPL-3.0-or-later
# Cross build for 64-bit ARM Linux from an x86-64 Debian machine (scripts/build.sh --arch arm64):
# Debian's aarch64-linux-gnu compiler against the arm64 system root that scripts/setup.sh --arch
# arm64 unpacks into the cache. The framework's build helper (juceaide) comes with the installed
# framework and runs natively; programs built here that the build or the tests run (the plug-in
# formats' manifest helpers, the unit tests) run under qemu's user-mode emulator.

set (CMAKE_SYSTEM_NAME Linux)
set (CMAKE_SYSTEM_PROCESSOR aarch64)

set (CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set (CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

if (DEFINED ENV{SURLA_CACHE})
    set (SURLA_ARM64_SYSROOT "$ENV{SURLA_CACHE}/sysroot-arm64")
else ()
    set (SURLA_ARM64_SYSROOT "$ENV{HOME}/.cache/surla/sysroot-arm64")
endif ()
if (NOT EXISTS "${SURLA_ARM64_SYSROOT}/usr/include/stdio.h")
    message (FATAL_ERROR "${SURLA_ARM64_SYSROOT} is missing: run scripts/setup.sh --arch arm64")
endif ()
set (CMAKE_SYSROOT "${SURLA_ARM64_SYSROOT}")

# Libraries, headers and package configurations from the system root only; programs from the machine.
# The framework's package configuration lies outside the system root (its helper is an x86-64
# program): packages are searched in both.
set (CMAKE_FIND_ROOT_PATH "${SURLA_ARM64_SYSROOT}")
set (CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set (CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

set (ENV{PKG_CONFIG_SYSROOT_DIR} "${SURLA_ARM64_SYSROOT}")
set (ENV{PKG_CONFIG_LIBDIR}
     "${SURLA_ARM64_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${SURLA_ARM64_SYSROOT}/usr/share/pkgconfig")

# aarch64 programs run under the emulator with the system root as their file system root for
# libraries. The processor it plays is set by QEMU_CPU in the environment (qemu's own default,
# `max`, when unset): ctest runs the unit tests once as a NEON-only and once as an SVE2 processor.
find_program (SURLA_QEMU_AARCH64 qemu-aarch64-static REQUIRED)
set (CMAKE_CROSSCOMPILING_EMULATOR "${SURLA_QEMU_AARCH64};-L;${SURLA_ARM64_SYSROOT}")

# The Debian architecture of the package made from this build (cmake/Install.cmake).
set (SURLA_DEB_ARCHITECTURE arm64)
