# CTest runs a test program's tests in groups, one process a group, instead of one process for
# each test. A process of the sanitizer tree spends a large share of a short test in starting
# up (loading some 260 shared libraries, relocating, the sanitizers' set-up and the filters'
# static registrations), which a group pays once.
#
# A group holds whole suites of one program, in the program's order, up to
# CALVORA_TEST_GROUP_SIZE tests, and is named after its first and last suite
# ("TwpExchange..TwpWireBytes"); a suite larger than that is split into parts
# ("CResourceValue[1/2]"). A failing test names itself in the group's output;
# scripts/run-test.sh runs a single test.

set(CALVORA_TEST_GROUP_SIZE 25 CACHE STRING "The most tests that CTest runs in one process")

set(_calvora_test_groups_script "${CMAKE_CURRENT_LIST_DIR}/CalvoraTestGroupsList.cmake")

# calvora_add_test_groups(<target> [FILTER <gtest filter>] [GROUP_SIZE <n>] [ISOLATE <suite>...]
#                         [ENVIRONMENT <VAR=value>...] [PROPERTIES <property> <value>...])
# ISOLATE names the suites whose tests need a process each: they change or rely on process-wide
# state (the factories' registrations, plug-ins, the logger's sinks) that they do not restore.
# After <target> is built, its tests are listed and grouped; every group gets the properties
# (LABELS, FIXTURES_REQUIRED, …), the environment, the target's binary folder as working folder,
# its number of tests as CTest's first estimate of its cost, and a hang guard that grows with it
# (a TIMEOUT among the properties replaces it, for tests that are long by design).
function(calvora_add_test_groups target)
    cmake_parse_arguments(GROUPS "" "FILTER;GROUP_SIZE" "ISOLATE;ENVIRONMENT;PROPERTIES" ${ARGN})
    if(NOT GROUPS_GROUP_SIZE)
        set(GROUPS_GROUP_SIZE ${CALVORA_TEST_GROUP_SIZE})
    endif()
    set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}")
    if(GROUPS_FILTER)
        string(MAKE_C_IDENTIFIER "${GROUPS_FILTER}" suffix)
        string(APPEND base "_${suffix}")
    endif()
    set(groups_file "${base}_groups.cmake")
    string(REPLACE ";" "," isolated "${GROUPS_ISOLATE}")
    set(include_file "${base}_groups_include.cmake")
    set(working_directory "${CMAKE_CURRENT_BINARY_DIR}")

    add_custom_command(TARGET ${target} POST_BUILD
        BYPRODUCTS "${groups_file}"
        COMMAND "${CMAKE_COMMAND}"
            -D "TEST_EXECUTABLE=$<TARGET_FILE:${target}>"
            -D "WORKING_DIRECTORY=${working_directory}"
            -D "FILTER=${GROUPS_FILTER}"
            -D "GROUP_SIZE=${GROUPS_GROUP_SIZE}"
            -D "ISOLATED_SUITES=${isolated}"
            -D "GROUPS_FILE=${groups_file}"
            -P "${_calvora_test_groups_script}"
        VERBATIM)

    # The properties are written here, at configure time, as CMake code, so that a property
    # whose value is a list (ENVIRONMENT) keeps it whole.
    set(properties "WORKING_DIRECTORY [==[${working_directory}]==]")
    if(GROUPS_ENVIRONMENT)
        string(APPEND properties " ENVIRONMENT [==[${GROUPS_ENVIRONMENT}]==]")
    endif()
    set(pending "${GROUPS_PROPERTIES}")
    while(pending)
        list(POP_FRONT pending key value)
        string(APPEND properties " ${key} [==[${value}]==]")
    endwhile()

    file(GENERATE OUTPUT "${include_file}" CONTENT
"if(NOT EXISTS [==[${groups_file}]==])
  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
  return()
endif()
include([==[${groups_file}]==])
set(_program [==[$<TARGET_FILE:${target}>]==])
string(MAKE_C_IDENTIFIER [==[$<TARGET_FILE_NAME:${target}>]==] _variable)
foreach(_entry IN LISTS \${_variable}_GROUPS)
  string(REPLACE \"|\" \";\" _fields \"\${_entry}\")
  list(GET _fields 0 _name)
  list(GET _fields 1 _filter)
  list(GET _fields 2 _count)
  math(EXPR _timeout \"300 + 60 * \${_count}\")
  add_test(\"\${_name}\" \"\${_program}\" \"--gtest_filter=\${_filter}\")
  set_tests_properties(\"\${_name}\" PROPERTIES COST \${_count} TIMEOUT \${_timeout} ${properties})
endforeach()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
