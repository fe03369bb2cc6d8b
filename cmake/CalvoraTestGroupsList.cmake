# Script run after a test program is built (cmake -P): asks the program for its tests and
# writes the groups CTest runs them in, one process a group, so the cost of starting a process
# is paid once a group, not once a test.
#
# In:  TEST_EXECUTABLE, WORKING_DIRECTORY, FILTER (a --gtest_filter, may be empty),
#      GROUP_SIZE (the most tests in one group), ISOLATED_SUITES (suites, separated by commas,
#      whose tests each run in a process of their own), GROUPS_FILE (the file to write).
# Out: GROUPS_FILE sets <name>_GROUPS, a list of "name|filter|count" entries.
cmake_minimum_required(VERSION 3.22)

string(REPLACE "," ";" ISOLATED_SUITES "${ISOLATED_SUITES}")
set(arguments --gtest_list_tests)
if(FILTER)
    list(APPEND arguments "--gtest_filter=${FILTER}")
endif()
execute_process(
    COMMAND "${TEST_EXECUTABLE}" ${arguments}
    WORKING_DIRECTORY "${WORKING_DIRECTORY}"
    TIMEOUT 60
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR
        "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${output}\n${errors}")
endif()

# The listing names a suite on a line of its own ("Suite." or "Prefix/Suite/0.  # TypeParam = …")
# and each of its tests indented below it ("  Test" or "  Test/0  # GetParam() = …").
string(REPLACE ";" "\\;" output "${output}")
string(REPLACE "\n" ";" lines "${output}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.")
        set(suite "${CMAKE_MATCH_1}")
        list(APPEND suites "${suite}")
        set(tests_of_${suite} "")
    elseif(suite AND line MATCHES "^  ([^ #]+)")
        list(APPEND tests_of_${suite} "${suite}.${CMAKE_MATCH_1}")
    endif()
endforeach()

get_filename_component(program "${TEST_EXECUTABLE}" NAME)
set(entries "")
# Whole suites are packed into one group, in the program's order, while the group stays within
# GROUP_SIZE tests; a group is named after its first and last suite ("TwpExchange..TwpWireBytes").
# A suite larger than GROUP_SIZE is split into parts of its own ("CResourceValue[1/2]"), each
# naming its tests.
# Each test of an isolated suite is a group of its own, named after the test ("FilterFactory.X").
set(pending_names "")
set(pending_filters "")
set(pending_count 0)
macro(flush_pending)
    if(pending_count GREATER 0)
        list(GET pending_names 0 name)
        list(LENGTH pending_names suites_in_group)
        if(suites_in_group GREATER 1)
            list(GET pending_names -1 last_name)
            string(APPEND name "..${last_name}")
        endif()
        list(JOIN pending_filters ":" filter)
        list(APPEND entries "${name}|${filter}|${pending_count}")
    endif()
    set(pending_names "")
    set(pending_filters "")
    set(pending_count 0)
endmacro()
foreach(suite IN LISTS suites)
    list(LENGTH tests_of_${suite} count)
    if(count EQUAL 0)
        continue()
    endif()
    if(suite IN_LIST ISOLATED_SUITES)
        flush_pending()
        foreach(test IN LISTS tests_of_${suite})
            list(APPEND entries "${test}|${test}|1")
        endforeach()
        continue()
    endif()
    if(count GREATER GROUP_SIZE)
        flush_pending()
        math(EXPR parts "(${count} + ${GROUP_SIZE} - 1) / ${GROUP_SIZE}")
        math(EXPR last "${parts} - 1")
        foreach(part RANGE ${last})
            math(EXPR first "${part} * ${count} / ${parts}")
            math(EXPR end "(${part} + 1) * ${count} / ${parts}")
            math(EXPR length "${end} - ${first}")
            list(SUBLIST tests_of_${suite} ${first} ${length} members)
            list(JOIN members ":" filter)
            math(EXPR number "${part} + 1")
            list(APPEND entries "${suite}[${number}/${parts}]|${filter}|${length}")
        endforeach()
        continue()
    endif()
    math(EXPR total "${pending_count} + ${count}")
    if(total GREATER GROUP_SIZE)
        flush_pending()
    endif()
    list(APPEND pending_names "${suite}")
    list(APPEND pending_filters "${suite}.*")
    math(EXPR pending_count "${pending_count} + ${count}")
endforeach()
flush_pending()

string(MAKE_C_IDENTIFIER "${program}" variable)
file(WRITE "${GROUPS_FILE}" "set(${variable}_GROUPS [==[${entries}]==])\n")
