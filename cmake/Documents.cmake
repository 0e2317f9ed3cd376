# SPDX-License-Identifier: AGPL-3.0-or-later
#
# The documents installed beside the programs (included by cmake/Install.cmake):
#
#   share/man/man1/surla.1.gz              manual pages, made at build time by help2man from each
#   share/man/man1/surla-render.1.gz       program's own --help and --version, so that a page
#                                          always says what its program says
#   share/doc/surla/changelog.gz           packaging/changelog, one entry per released version
#
# Both are compressed as Debian wants them: gzip at its best, with no name or time stamp inside.

find_program (SURLA_HELP2MAN help2man REQUIRED)
find_program (SURLA_GZIP gzip REQUIRED)
find_program (SURLA_PARSECHANGELOG dpkg-parsechangelog REQUIRED)

set (SURLA_CHANGELOG ${PROJECT_SOURCE_DIR}/packaging/changelog)
set (SURLA_DOCS_DIR ${CMAKE_BINARY_DIR}/docs)

# The pages carry the date of the newest release in the changelog, not the day they were built, so
# that every build of a version makes the same files.
execute_process (COMMAND ${SURLA_PARSECHANGELOG} -l ${SURLA_CHANGELOG} -STimestamp
                 OUTPUT_VARIABLE SURLA_RELEASE_TIMESTAMP OUTPUT_STRIP_TRAILING_WHITESPACE
                 COMMAND_ERROR_IS_FATAL ANY)
set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${SURLA_CHANGELOG})

# A program made for another processor runs under the emulator the cross build names.
list (JOIN CMAKE_CROSSCOMPILING_EMULATOR " " SURLA_EMULATOR)

# surla_manual_page (TARGET PAGE SUMMARY): PAGE.1.gz from TARGET's --help and --version, with the
# sections of packaging/man/PAGE.h2m added.
function (surla_manual_page target page summary)
    set (extra ${PROJECT_SOURCE_DIR}/packaging/man/${page}.h2m)
    set (out ${SURLA_DOCS_DIR}/${page}.1)
    string (STRIP "${SURLA_EMULATOR} $<TARGET_FILE:${target}>" program)
    add_custom_command (OUTPUT ${out}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${SURLA_DOCS_DIR}
        COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${SURLA_RELEASE_TIMESTAMP}
                ${SURLA_HELP2MAN} --no-info --section=1 --name=${summary} --include=${extra}
                --output=${out} ${program}
        COMMAND ${SURLA_GZIP} -9nf ${out}
        DEPENDS ${target} ${extra} ${SURLA_CHANGELOG}
        COMMENT "Making the manual page ${page}(1)"
        VERBATIM)
    set_property (GLOBAL APPEND PROPERTY SURLA_DOC_FILES ${out}.gz)
endfunction ()

surla_manual_page (Surla_Standalone surla "eight-voice polyphonic synthesizer")
surla_manual_page (surla-render surla-render "render MIDI files through the Surla synthesizer offline")

add_custom_command (OUTPUT ${SURLA_DOCS_DIR}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${SURLA_DOCS_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${SURLA_CHANGELOG} ${SURLA_DOCS_DIR}/changelog
    COMMAND ${SURLA_GZIP} -9nf ${SURLA_DOCS_DIR}/changelog
    DEPENDS ${SURLA_CHANGELOG}
    COMMENT "Compressing the changelog"
    VERBATIM)

get_property (SURLA_DOC_FILES GLOBAL PROPERTY SURLA_DOC_FILES)
add_custom_target (surla_docs ALL DEPENDS ${SURLA_DOC_FILES} ${SURLA_DOCS_DIR}/changelog.gz)

install (FILES ${SURLA_DOC_FILES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install (FILES ${SURLA_DOCS_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/surla)
if (SURLA_PYTHON)
    install (FILES ${SURLA_DOCS_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/python3-surla
             COMPONENT python)
endif ()
