# One ctest entry per GoogleTest suite rather than per test: every sanitized test process pays
# for mapping, relocating and leak-scanning a binary of a few hundred megabytes, which on a
# two-core machine cost more than many of the tests themselves. A suite's tests share their
# fixture's set-up and run in one process; a failure still names its test in the output.
#   qv_gtest_suites(TARGET)
set(QV_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/QvGTestSuitesAdd.cmake)

function(qv_gtest_suites target)
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  # Suite names repeat across binaries (each has its own "Utf8", say), so entries read
  # "<binary>/<suite>", the binary named as its test folder is: qv_media_tests -> media.
  string(REGEX REPLACE "^qv_(.*)_tests$" "\\1" prefix ${target})
  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D TEST_EXECUTABLE=$<TARGET_FILE:${target}> -D CTEST_FILE=${ctest_file}
            -D WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR} -D PREFIX=${prefix} -P ${QV_GTEST_SUITES_SCRIPT}
    BYPRODUCTS ${ctest_file}
    VERBATIM)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${ctest_file})
endfunction()
