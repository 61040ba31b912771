# Run by ctest (through the test directory's TEST_INCLUDE_FILES): the GoogleTest suites of
# TEST_EXE as ctest tests, labelled TEST_LAYER. Starting the sanitizer build of a layer's program
# costs about a second of CPU, which a thousand cases would pay a thousand times:
#   - integration suites run a process each (they open windows, start servers and session
#     services, and a suite's failure or hang stays its own);
#   - unit suites run twenty to a process, in the order the program lists them, named after the
#     first ("unit:First+19"): a process per suite spent about four fifths of the stage's CPU on
#     starting 231 processes. A failing case is named in the output as GoogleTest prints it.
# Cases of one suite always share a process, as GoogleTest runs them by default.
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
set(alone_suites GtkUncovered GtkShownWhenDrawn)
# Unit suites that read and write what is one per process (the crash record, the log's panic
# path) keep a process of their own.
set(own_process_suites StateLogPanic StateSnapshot)
set(per_process 1)
if(TEST_LAYER STREQUAL "unit")
  set(per_process 20)
endif()

function(add_suites name filter)
  add_test("${TEST_LAYER}:${name}" "${TEST_EXE}" "--gtest_filter=${filter}")
  set_tests_properties("${TEST_LAYER}:${name}" PROPERTIES LABELS "${TEST_LAYER}")
endfunction()

set(batch "")
set(batch_first "")
set(batch_size 0)
macro(flush_batch)
  if(batch_size GREATER 0)
    if(batch_size EQUAL 1)
      add_suites("${batch_first}" "${batch}")
    else()
      math(EXPR more "${batch_size} - 1")
      add_suites("${batch_first}+${more}" "${batch}")
    endif()
  endif()
  set(batch "")
  set(batch_first "")
  set(batch_size 0)
endmacro()

string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # Suite lines start in the first column and end in "." (a typed suite adds "  # TypeParam = ...").
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    list(FIND alone_suites "${suite}" alone)
    list(FIND own_process_suites "${suite}" own)
    if(per_process EQUAL 1 OR alone GREATER -1 OR own GREATER -1)
      add_suites("${suite}" "${suite}.*")
      if(alone GREATER -1)
        set_tests_properties("${TEST_LAYER}:${suite}" PROPERTIES RUN_SERIAL TRUE)
      endif()
    else()
      if(batch_size EQUAL 0)
        set(batch_first "${suite}")
        set(batch "${suite}.*")
      else()
        string(APPEND batch ":${suite}.*")
      endif()
      math(EXPR batch_size "${batch_size} + 1")
      if(batch_size EQUAL per_process)
        flush_batch()
      endif()
    endif()
  endif()
endforeach()
flush_batch()
