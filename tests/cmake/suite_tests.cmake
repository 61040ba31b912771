# Run by ctest (through the test directory's TEST_INCLUDE_FILES): one test per GoogleTest suite of
# TEST_EXE, labelled TEST_LAYER. A process per suite instead of per case: starting the sanitizer
# build of a layer's program costs seconds, which a thousand cases would pay a thousand times.
# Cases of one suite share a process, as GoogleTest runs them by default.
execute_process(COMMAND "${TEST_EXE}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE listing_err RESULT_VARIABLE rc TIMEOUT 300)
if(NOT rc EQUAL 0)
  # Listing failed (the program crashes at start): one test that shows why.
  add_test("${TEST_LAYER}:listing" "${TEST_EXE}" --gtest_list_tests)
  set_tests_properties("${TEST_LAYER}:listing" PROPERTIES LABELS "${TEST_LAYER}")
  return()
endif()
# Suites that read the screen back run alone: the integration layer's suites share one display,
# and another suite's window can stand where they look.
set(alone_suites GtkUncovered)
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # Suite lines start in the first column and end in "." (a typed suite adds "  # TypeParam = ...").
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    add_test("${TEST_LAYER}:${suite}" "${TEST_EXE}" "--gtest_filter=${suite}.*")
    set_tests_properties("${TEST_LAYER}:${suite}" PROPERTIES LABELS "${TEST_LAYER}")
    list(FIND alone_suites "${suite}" alone)
    if(alone GREATER -1)
      set_tests_properties("${TEST_LAYER}:${suite}" PROPERTIES RUN_SERIAL TRUE)
    endif()
  endif()
endforeach()
