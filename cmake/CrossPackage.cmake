# SPDX-License-Identifier: AGPL-3.0-or-later
# Read by cpack when it packages a cross build (CPACK_PROJECT_CONFIG_FILE, set in Install.cmake).
#
# dpkg-shlibdeps finds the libraries a program links, and the package of each, in the machine's
# dpkg database; a cross build's programs link the system root's libraries, which the database
# does not know. scripts/setup.sh lays out every shared library package of the system root as a
# package tree with its control files (.debian/<package>/DEBIAN/shlibs and symbols): dpkg-shlibdeps
# is pointed at those trees (-S), for the package's architecture, and reads the dependencies there.

if (CPACK_GENERATOR STREQUAL "DEB" AND CPACK_SURLA_SYSROOT)
    file (GLOB surlaPackageTrees LIST_DIRECTORIES true "${CPACK_SURLA_SYSROOT}/.debian/*")
    if (NOT surlaPackageTrees)
        message (FATAL_ERROR "${CPACK_SURLA_SYSROOT} has no package trees: run scripts/setup.sh --arch arm64")
    endif ()
    find_program (surlaShlibdeps dpkg-shlibdeps REQUIRED)
    set (SHLIBDEPS_EXECUTABLE env DEB_HOST_ARCH=${CPACK_DEBIAN_PACKAGE_ARCHITECTURE} ${surlaShlibdeps})
    foreach (tree IN LISTS surlaPackageTrees)
        list (APPEND SHLIBDEPS_EXECUTABLE -S${tree})
    endforeach ()
endif ()
