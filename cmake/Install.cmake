# SPDX-License-Identifier: AGPL-3.0-or-later
#
# Installing and packaging. `cmake --install build [--prefix P]` lays out under P (/usr/local by
# default) what Linux hosts and desktops look for:
#
#   bin/surla                              the standalone application
#   bin/surla-render                       the offline renderer
#   lib/lv2/Surla.lv2/                     the LV2 bundle
#   lib/vst3/Surla.vst3/                   the VST3 bundle
#   share/applications/surla.desktop       the menu entry of the application
#   share/icons/hicolor/*/apps/surla.*     its icon, drawn from the mark at build time
#   share/doc/surla/copyright              Surla's licence and those of what is built into it
#   share/doc/surla/changelog.gz           what each released version brought
#   share/man/man1/surla*.1.gz             the programs' manual pages (cmake/Documents.cmake)
#   lib/python3/dist-packages/surla/       the Python module (python/CMakeLists.txt), with its
#   share/doc/python3-surla/copyright      own copy of the licences
#
# CPack's DEB generator packs the same tree under /usr as surla_<version>_<arch>.deb and, for the
# Python module, python3-surla_<version>_<arch>.deb, with the shared libraries they need found by
# dpkg-shlibdeps (scripts/package.sh).

include (GNUInstallDirs)

# Everything but the Python module belongs to the package surla.
set (CMAKE_INSTALL_DEFAULT_COMPONENT_NAME surla)

# The bundles go to lib/lv2 and lib/vst3 below the prefix, the folders hosts scan, not to the
# multiarch library folder.
set (SURLA_ARTEFACTS ${CMAKE_BINARY_DIR}/Surla_artefacts/$<CONFIG>)

# On Linux a command is lower case, like surla-render beside it; the window keeps the name
# "Surla", which the desktop entry matches.
install (PROGRAMS $<TARGET_FILE:Surla_Standalone> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME surla)
install (TARGETS surla-render RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install (DIRECTORY ${SURLA_ARTEFACTS}/LV2/Surla.lv2 DESTINATION lib/lv2)
install (DIRECTORY ${SURLA_ARTEFACTS}/VST3/Surla.vst3 DESTINATION lib/vst3)

# `cmake --install --strip` and the package drop the symbol tables, as Debian's packages do. The
# renderer is stripped by its install rule; the renamed application and the plug-ins here.
set (SURLA_STRIP_CODE [[
if (CMAKE_INSTALL_DO_STRIP)
    set (root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
    file (GLOB_RECURSE plugins "${root}/lib/lv2/Surla.lv2/*.so" "${root}/lib/vst3/Surla.vst3/*.so")
    foreach (file "${root}/@CMAKE_INSTALL_BINDIR@/surla" ${plugins})
        execute_process (COMMAND "@CMAKE_STRIP@" "${file}" COMMAND_ERROR_IS_FATAL ANY)
    endforeach ()
endif ()
]])
string (CONFIGURE "${SURLA_STRIP_CODE}" SURLA_STRIP_CODE @ONLY)
install (CODE "${SURLA_STRIP_CODE}")

# ---- Desktop entry and icon ---------------------------------------------------------------------

install (FILES ${PROJECT_SOURCE_DIR}/packaging/surla.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The icon is made from the mark's own geometry by the standard-library script beside the mark's,
# so it cannot fall behind a change of the mark, and no generated picture is kept in the
# repository.
find_package (Python3 COMPONENTS Interpreter REQUIRED)
set (SURLA_ICON_DIR ${CMAKE_BINARY_DIR}/icons/hicolor)
set (SURLA_ICON_FILES ${SURLA_ICON_DIR}/scalable/apps/surla.svg)
foreach (size IN ITEMS 16 22 24 32 48 64 128 256)
    list (APPEND SURLA_ICON_FILES ${SURLA_ICON_DIR}/${size}x${size}/apps/surla.png)
endforeach ()
add_custom_command (OUTPUT ${SURLA_ICON_FILES}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/mark/make_icon.py ${SURLA_ICON_DIR}
    DEPENDS ${PROJECT_SOURCE_DIR}/tools/mark/make_icon.py ${PROJECT_SOURCE_DIR}/tools/mark/make_mark.py
    COMMENT "Drawing the application icon"
    VERBATIM)
add_custom_target (surla_icons ALL DEPENDS ${SURLA_ICON_FILES})
install (DIRECTORY ${SURLA_ICON_DIR} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

# ---- Licences -----------------------------------------------------------------------------------

# Debian's place for them: packaging/copyright.in lists what is built in, LICENSE closes it.
file (READ ${PROJECT_SOURCE_DIR}/LICENSE SURLA_LICENCE_TEXT)
configure_file (${PROJECT_SOURCE_DIR}/packaging/copyright.in ${CMAKE_BINARY_DIR}/packaging/copyright @ONLY)
set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
install (FILES ${CMAKE_BINARY_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/surla)
if (SURLA_PYTHON)
    install (FILES ${CMAKE_BINARY_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/python3-surla
             COMPONENT python)
endif ()

# ---- Manual pages and changelog -----------------------------------------------------------------

include (${CMAKE_CURRENT_LIST_DIR}/Documents.cmake)

# ---- Debian package -----------------------------------------------------------------------------

set (CPACK_GENERATOR DEB)
set (CPACK_PACKAGE_NAME surla)
set (CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set (CPACK_PACKAGE_CONTACT "The Surla Authors <packages@surla.audio>")
set (CPACK_PACKAGE_DESCRIPTION_SUMMARY "eight-voice polyphonic synthesizer")
# The description's lines are kept as written (Debian's tools do not wrap them): at most 79
# characters each.
set (CPACK_PACKAGE_DESCRIPTION [[
Two saw/pulse oscillators with noise, a high-pass and a swept resonant low-pass
filter per voice, an envelope with a slow swell, an ensemble chorus, a
convolution reverb and a bus compressor; 31 parameters, nineteen factory
patches and a randomizer. A standalone application for ALSA and JACK, LV2 and
VST3 plug-ins, and surla-render, which renders MIDI files offline.]])
set (CPACK_PACKAGING_INSTALL_PREFIX /usr)
set (CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set (CPACK_DEBIAN_PACKAGE_SECTION sound)
set (CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The standalone application loads the JACK client library when it is there, and plays through
# ALSA when not.
set (CPACK_DEBIAN_PACKAGE_SUGGESTS libjack-jackd2-0)
# The framework loads the X libraries when it opens a window (the application's, or a plug-in's
# editor), so dpkg-shlibdeps does not see them: X11 and its extensions are needed, the others make
# the window better (cursors, screens, drawing).
set (CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6")
set (CPACK_DEBIAN_PACKAGE_RECOMMENDS "libxcursor1, libxinerama1, libxrandr2, libxrender1")
set (CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set (CPACK_STRIP_FILES ON)

# The Python module is a package of its own, python3-surla, as Debian's Python policy names the
# package of a public module (import surla), so that the instrument does not pull in Python and
# a script's machine need not take the desktop application. It is built for one Python version,
# the one it depends on.
if (SURLA_PYTHON)
    set (CPACK_DEB_COMPONENT_INSTALL ON)
    set (CPACK_COMPONENTS_ALL surla python)
    # Each package's description starts with its own summary line, so the common one, which CPack
    # would put before both, is left to its default.
    set (CPACK_DEBIAN_SURLA_PACKAGE_NAME surla)
    set (CPACK_DEBIAN_SURLA_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n${CPACK_PACKAGE_DESCRIPTION}")
    set (CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-surla)
    set (CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
    set (CPACK_DEBIAN_PYTHON_DESCRIPTION
         "${CPACK_PACKAGE_DESCRIPTION_SUMMARY} (Python module)
The instrument's own engine from Python: parameters, factory patches, the
randomizer and the plug-ins' state, rendered into NumPy arrays exactly as
surla-render renders them, one patch or a batch on every core; and
surla.dataset, which renders many patches and notes into audio files or HDF5
and tar shards and a table on every core or on a Dask cluster, verifies them,
and makes the same renders on the fly for PyTorch.")
    unset (CPACK_PACKAGE_DESCRIPTION_SUMMARY)
    math (EXPR SURLA_PYTHON_NEXT_MINOR "${Python3_VERSION_MINOR} + 1")
    set (CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
         "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), python3 (<< ${Python3_VERSION_MAJOR}.${SURLA_PYTHON_NEXT_MINOR}), python3-numpy, python3-soundfile")
    set (CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-tqdm, python3-mido")
    # Dask spreads datasets over machines, h5py writes their HDF5 shards, PyTorch loads
    # surla.dataset.Renders; the module imports each only where it is used.
    set (CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-distributed, python3-h5py, python3-torch")
endif ()

# A cross build's package is of the architecture it was built for, its dependencies those of the
# system root's libraries (cmake/CrossPackage.cmake).
if (CMAKE_CROSSCOMPILING AND SURLA_DEB_ARCHITECTURE)
    set (CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${SURLA_DEB_ARCHITECTURE})
    set (CPACK_SURLA_SYSROOT ${CMAKE_SYSROOT})
    set (CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/CrossPackage.cmake)
endif ()
include (CPack)

# Only a release build is packaged, and so only a release build tests its package.
if (BUILD_TESTING AND CMAKE_BUILD_TYPE STREQUAL "Release")
    add_subdirectory (tests/package)
endif ()
