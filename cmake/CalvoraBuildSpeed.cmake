# Build speed of the sanitizer tree, the tree that scripts/test.sh builds and CI runs: sources
# compiled in batches, heavy shared headers compiled once, a faster linker, and test programs
# that start quickly. Every switch can be turned off on the cmake command line.

# Unity builds: each library's objects and each test program are compiled in batches of
# sources, so shared headers are parsed and their templates instantiated once per batch; a
# whole build takes about a third of the time of one source at a time. Every tree but the
# fuzzing one builds so by default (the release build that installs the library too);
# -DCALVORA_UNITY=OFF compiles every source alone, for a compile error that must name one file.
if(CALVORA_BUILD_FUZZ)
    set(_calvora_unity_default OFF)
else()
    set(_calvora_unity_default ON)
endif()
option(CALVORA_UNITY "Compile libraries and test programs in batches of sources (unity build)"
       ${_calvora_unity_default})
set(CALVORA_UNITY_BATCH_SIZE 16 CACHE STRING "Sources in one unity batch")
# A library's sources share most of their headers and the templates those instantiate, so each
# library compiles as one batch: a tenth to a sixth less compile time than batches of 16, at
# under 2 GB for the largest batch. A test program's sources instantiate mostly templates of
# their own and gain nothing from larger batches, which would only lengthen the build's tail.
set(CALVORA_LIBRARY_UNITY_BATCH_SIZE 0 CACHE STRING "Sources in one unity batch of a library (0: all)")
if(CALVORA_UNITY)
    set(CMAKE_UNITY_BUILD ON)
    set(CMAKE_UNITY_BUILD_BATCH_SIZE ${CALVORA_UNITY_BATCH_SIZE})
    # In a batch every source is an included file, and GCC then warns about each private class
    # of a source that holds a type of the source's anonymous namespace.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(calvora_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
    endif()
endif()

# The code of the test and benchmark programs compiles at -Og in the sanitizer tree: it takes
# two thirds of the compile time of -O1 (-O0 would take half, but runs test code five times
# slower than -O1), and most of the tests' run time is spent in the library's own code, which
# keeps the configuration's optimisation.
if(CALVORA_SANITIZE)
    set(_calvora_test_code_default "-Og")
else()
    set(_calvora_test_code_default "")
endif()
set(CALVORA_TEST_CODE_FLAGS "${_calvora_test_code_default}" CACHE STRING
    "Compile options of the test and benchmark programs' own sources, after the configuration's")

# Test sources whose own code computes over whole images (a reference of every pixel, say) keep
# this optimisation instead; each then compiles alone, outside the program's batches.
set(CALVORA_TEST_HEAVY_CODE_FLAGS "-O1" CACHE STRING
    "Compile options of the test sources listed as OPTIMIZED, when CALVORA_TEST_CODE_FLAGS is set")

function(calvora_test_code target)
    if(CALVORA_TEST_CODE_FLAGS)
        separate_arguments(flags UNIX_COMMAND "${CALVORA_TEST_CODE_FLAGS}")
        target_compile_options(${target} PRIVATE ${flags})
        if(ARGN)
            separate_arguments(heavy UNIX_COMMAND "${CALVORA_TEST_HEAVY_CODE_FLAGS}")
            set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${heavy}")
        endif()
    endif()
endfunction()

# The GoogleTest and GoogleMock headers take about half of the compile time of a batch of test
# sources: they are precompiled once and reused by every test program.
option(CALVORA_PCH "Precompile the headers shared by the test programs" ${CALVORA_SANITIZE})

# A faster linker than the default one: mold, else lld, when the compiler can use it.
option(CALVORA_FAST_LINKER "Link with mold, or else lld, when found" ON)
if(CALVORA_FAST_LINKER)
    include(CheckLinkerFlag)
    foreach(linker IN ITEMS mold lld)
        check_linker_flag(CXX "-fuse-ld=${linker}" CALVORA_LINKER_${linker})
        if(CALVORA_LINKER_${linker})
            target_link_options(calvora_options INTERFACE "-fuse-ld=${linker}")
            break()
        endif()
    endforeach()
endif()

# Makes a program of the sanitizer tree position-dependent. Its sanitizer metadata then needs
# no run-time relocation, which is most of the start-up time of a test process (CTest starts
# one per test).
function(calvora_fast_start target)
    if(CALVORA_SANITIZE)
        set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "EXECUTABLE")
            target_link_options(${target} PRIVATE -no-pie)
        endif()
    endif()
endfunction()

# Makes the test program use the precompiled GoogleTest and GoogleMock headers, built once for
# all test programs with their compile options. With OWN, the program precompiles them with its
# own options instead: GCC refuses a precompiled header built without a macro that the program
# defines on its command line (a library's pkg-config flags, for instance).
function(calvora_test_pch target)
    if(NOT CALVORA_PCH)
        return()
    endif()
    if(ARGV1 STREQUAL "OWN")
        target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
        return()
    endif()
    if(NOT TARGET calvora_test_pch)
        set(source "${PROJECT_BINARY_DIR}/calvora_test_pch.cpp")
        if(NOT EXISTS "${source}")
            file(WRITE "${source}" "// The precompiled headers of the test programs are built with this target.\n")
        endif()
        add_library(calvora_test_pch OBJECT "${source}")
        target_link_libraries(calvora_test_pch PRIVATE calvora_options GTest::gtest GTest::gmock)
        calvora_fast_start(calvora_test_pch)
        calvora_test_code(calvora_test_pch)
        target_precompile_headers(calvora_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
    endif()
    target_precompile_headers(${target} REUSE_FROM calvora_test_pch)
endfunction()
