# Build speed of the sanitizer tree, the tree that scripts/test.sh builds and CI runs: sources
# compiled in batches, heavy shared headers compiled once, a faster linker, and test programs
# that start quickly. Every switch can be turned off on the cmake command line.

# Unity builds: each library's objects and each test program are compiled in batches of
# sources, so shared headers are parsed and their templates instantiated once per batch.
# -DCALVORA_UNITY=OFF compiles every source alone, for a compile error that must name one file.
option(CALVORA_UNITY "Compile libraries and test programs in batches of sources (unity build)" ${CALVORA_SANITIZE})
set(CALVORA_UNITY_BATCH_SIZE 16 CACHE STRING "Sources in one unity batch")
if(CALVORA_UNITY)
    set(CMAKE_UNITY_BUILD ON)
    set(CMAKE_UNITY_BUILD_BATCH_SIZE ${CALVORA_UNITY_BATCH_SIZE})
    # In a batch every source is an included file, and GCC then warns about each private class
    # of a source that holds a type of the source's anonymous namespace.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(calvora_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
    endif()
endif()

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
        target_link_options(${target} PRIVATE -no-pie)
    endif()
endfunction()
