# SPDX-License-Identifier: AGPL-3.0-or-later
# ctest tests for surla-render: each runs one group of render_test.py against the built binary.
# Included from tools/CMakeLists.txt when BUILD_TESTING is on.

find_package (Python3 COMPONENTS Interpreter REQUIRED)

set (SURLA_RENDER_TEST_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/render/tests/render_test.py)

foreach (group IN ITEMS BadCommands Reproducibility OutputFile Loudness Patches RandomPatches Bank TempoMap
                        EventPlacement Interruption)
    add_test (NAME render.${group}
              COMMAND ${Python3_EXECUTABLE} ${SURLA_RENDER_TEST_SCRIPT} $<TARGET_FILE:surla-render> ${group})
    set_tests_properties (render.${group} PROPERTIES TIMEOUT 600 LABELS render)
endforeach ()
