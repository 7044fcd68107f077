# Run after a test binary is linked: lists its suites and writes the ctest file that adds one
# test per suite (per case in a parameterized one), named and filtered so. A suite with skipped
# tests passes (its output says which were skipped): a whole-suite skip mark could hide a failing
# neighbour.
execute_process(
  COMMAND ${TEST_EXECUTABLE} --gtest_list_tests
  WORKING_DIRECTORY ${WORKING_DIRECTORY}
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_errors
  RESULT_VARIABLE status
  TIMEOUT 60)
if(NOT status EQUAL 0)
  file(REMOVE ${CTEST_FILE})
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${status}):\n${listing}${listing_errors}")
endif()

set(content "")
set(suite "")
set(parameterized OFF)
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # Suites start in the first column ("Suite." or "Prefix/Suite.  # TypeParam = ..."); their
  # tests are indented below them. A value-parameterized suite ("Prefix/Suite") is a table of
  # heavy cases, each worth a process of its own: one entry per case, as a slow case's time
  # and failure are its own.
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(suite ${CMAKE_MATCH_1})
    set(parameterized OFF)
    if(suite MATCHES "/")
      set(parameterized ON)
      continue()
    endif()
    set(name ${PREFIX}/${suite})
    set(filter ${suite}.*)
  elseif(parameterized AND line MATCHES "^  ([^ ]+)")
    set(name ${PREFIX}/${suite}.${CMAKE_MATCH_1})
    set(filter ${suite}.${CMAKE_MATCH_1})
  else()
    continue()
  endif()
  string(APPEND content
         "add_test([=[${name}]=] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
         "set_tests_properties([=[${name}]=] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==])\n")
endforeach()
file(WRITE ${CTEST_FILE} "${content}")
