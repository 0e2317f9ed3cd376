# SPDX-License-Identifier: AGPL-3.0-or-later
# ctest script for surla-snapshot: each tab's picture is 1140 x 661 editor pixels times the scale
# asked for, and a scale it cannot paint at is refused. Run with -DSNAPSHOT=<tool> -DOUT=<folder>.

function (png_size file width_var height_var)
    # The IHDR chunk follows the 8-byte signature: length, "IHDR", then width and height, big-endian.
    file (READ ${file} header OFFSET 16 LIMIT 8 HEX)
    string (SUBSTRING ${header} 0 8 width_hex)
    string (SUBSTRING ${header} 8 8 height_hex)
    math (EXPR width "0x${width_hex}")
    math (EXPR height "0x${height_hex}")
    set (${width_var} ${width} PARENT_SCOPE)
    set (${height_var} ${height} PARENT_SCOPE)
endfunction ()

foreach (case IN ITEMS "1;1140;661" "2;2280;1322")
    list (GET case 0 scale)
    list (GET case 1 expected_width)
    list (GET case 2 expected_height)
    file (REMOVE_RECURSE ${OUT})
    execute_process (COMMAND ${SNAPSHOT} ${OUT} --idle --scale ${scale} RESULT_VARIABLE status OUTPUT_QUIET)
    if (NOT status EQUAL 0)
        message (FATAL_ERROR "surla-snapshot --scale ${scale} failed: ${status}")
    endif ()
    foreach (tab IN ITEMS oscillators filter envelope master patches)
        png_size (${OUT}/${tab}.png width height)
        if (NOT width EQUAL expected_width OR NOT height EQUAL expected_height)
            message (FATAL_ERROR "${tab}.png at scale ${scale} is ${width} x ${height}, "
                                 "not ${expected_width} x ${expected_height}")
        endif ()
    endforeach ()
endforeach ()

foreach (bad IN ITEMS 0 -1 x 100)
    execute_process (COMMAND ${SNAPSHOT} ${OUT} --scale ${bad} RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    if (NOT status EQUAL 2)
        message (FATAL_ERROR "surla-snapshot --scale ${bad} exited with ${status}, not 2 (a bad command)")
    endif ()
endforeach ()
