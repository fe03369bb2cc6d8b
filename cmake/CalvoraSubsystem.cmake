# Each subsystem is one OBJECT library, calvora_<area>, made of every source file in
# its folders. The shared library `calvora` is built from all of them. A subsystem's
# test program links its own objects and those of the subsystems it needs, so one
# subsystem's build and tests can run alone.

set_property(GLOBAL PROPERTY CALVORA_SUBSYSTEMS "")

# Removes from the list every file that lies in one of the folders (relative to the
# project root), so that a subsystem nested in another's folder keeps its own sources.
function(_calvora_exclude_folders list_var)
    set(kept "")
    foreach(file IN LISTS ${list_var})
        set(inside FALSE)
        foreach(folder IN LISTS ARGN)
            string(FIND "${file}" "${PROJECT_SOURCE_DIR}/${folder}/" position)
            if(position EQUAL 0)
                set(inside TRUE)
            endif()
        endforeach()
        if(NOT inside)
            list(APPEND kept "${file}")
        endif()
    endforeach()
    set(${list_var} ${kept} PARENT_SCOPE)
endfunction()

# calvora_add_sources(<area> [FILES <file>...] [EXCLUDE_FILES <file>...])
# The C and C++ sources of the calling folder and of its detail/ folder (or only FILES, named
# from the calling folder) join the subsystem <area>: a layer made of one folder per family
# declares its subsystem with calvora_add_subsystem after it has added its families' folders.
function(calvora_add_sources area)
    cmake_parse_arguments(ARG "" "" "FILES;EXCLUDE_FILES" ${ARGN})
    if(ARG_FILES)
        list(TRANSFORM ARG_FILES PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/" OUTPUT_VARIABLE found)
    else()
        file(GLOB found CONFIGURE_DEPENDS
            "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c"
            "${CMAKE_CURRENT_SOURCE_DIR}/detail/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/detail/*.c")
    endif()
    list(TRANSFORM ARG_EXCLUDE_FILES PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/")
    foreach(file IN LISTS ARG_EXCLUDE_FILES)
        list(REMOVE_ITEM found "${file}")
    endforeach()
    set_property(GLOBAL APPEND PROPERTY CALVORA_${area}_SOURCES ${found})
endfunction()

# calvora_add_subsystem(<area> [DIRS <folder>...] [FILES <file>...] [EXCLUDE <folder>...]
#                       [EXCLUDE_FILES <file>...] [DEPENDS <area>...] [LIBS <target>...])
# EXCLUDE names sub-folders of DIRS that belong to other subsystems; FILES and EXCLUDE_FILES
# (relative to the project root) add or leave out single sources, for two subsystems that
# share one folder. The sources that calvora_add_sources gave the area join them.
function(calvora_add_subsystem area)
    cmake_parse_arguments(ARG "" "" "DIRS;FILES;EXCLUDE;EXCLUDE_FILES;DEPENDS;LIBS" ${ARGN})
    set(sources "")
    foreach(file IN LISTS ARG_FILES)
        list(APPEND sources "${PROJECT_SOURCE_DIR}/${file}")
    endforeach()
    foreach(dir IN LISTS ARG_DIRS)
        file(GLOB_RECURSE found CONFIGURE_DEPENDS
            "${PROJECT_SOURCE_DIR}/${dir}/*.cpp"
            "${PROJECT_SOURCE_DIR}/${dir}/*.c")
        list(APPEND sources ${found})
    endforeach()
    _calvora_exclude_folders(sources ${ARG_EXCLUDE})
    foreach(file IN LISTS ARG_EXCLUDE_FILES)
        list(REMOVE_ITEM sources "${PROJECT_SOURCE_DIR}/${file}")
    endforeach()
    get_property(added GLOBAL PROPERTY CALVORA_${area}_SOURCES)
    list(APPEND sources ${added})
    set(target calvora_${area})
    if(sources)
        add_library(${target} OBJECT ${sources})
        set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE ${CALVORA_LIBRARY_UNITY_BATCH_SIZE})
    else()
        # Header-only so far: still a target, so that others can depend on it.
        add_library(${target} INTERFACE)
    endif()
    set(scope PUBLIC)
    if(NOT sources)
        set(scope INTERFACE)
    endif()
    # Subsystems may need each other both ways (the older library's tasks and its
    # message queues do), so their dependencies are not CMake links between object
    # libraries: they are followed when a program is linked (see _calvora_closure).
    target_link_libraries(${target} ${scope} calvora_options ${ARG_LIBS})
    set_property(GLOBAL APPEND PROPERTY CALVORA_SUBSYSTEMS ${area})
    set_property(GLOBAL PROPERTY CALVORA_${area}_DEPENDS "${ARG_DEPENDS}")
endfunction()

# The subsystem with every subsystem it needs, directly or not, in no special order.
function(_calvora_closure area out)
    set(result ${area})
    set(queue ${area})
    while(queue)
        list(POP_FRONT queue current)
        get_property(deps GLOBAL PROPERTY CALVORA_${current}_DEPENDS)
        foreach(dep IN LISTS deps)
            if(NOT dep IN_LIST result)
                list(APPEND result ${dep})
                list(APPEND queue ${dep})
            endif()
        endforeach()
    endwhile()
    set(${out} ${result} PARENT_SCOPE)
endfunction()

# Linking an OBJECT library directly puts its objects into the program.
function(_calvora_link_objects target)
    foreach(area IN LISTS ARGN)
        target_link_libraries(${target} PRIVATE calvora_${area})
    endforeach()
endfunction()

# Links the program with the subsystem and every subsystem it needs.
function(_calvora_link_closure target area)
    _calvora_closure(${area} closure)
    _calvora_link_objects(${target} ${closure})
endfunction()

# The one shared library of the SDK. Its objects' own libraries stay private to it; what it
# passes on to a program is what its public headers need (see CalvoraInstall.cmake): in the
# build tree the project's options, once installed the installed headers and the libraries that
# those headers use.
function(calvora_add_library)
    get_property(areas GLOBAL PROPERTY CALVORA_SUBSYSTEMS)
    add_library(calvora SHARED)
    set_target_properties(calvora PROPERTIES LINKER_LANGUAGE CXX
        VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR} EXPORT_NAME calvora)
    _calvora_link_objects(calvora ${areas})
    target_link_libraries(calvora PUBLIC $<BUILD_INTERFACE:calvora_options> ${CALVORA_PUBLIC_LIBS})
    target_include_directories(calvora INTERFACE
        $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
        $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
        $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/calvora>)
    target_compile_features(calvora INTERFACE cxx_std_17)
    # A sanitized library needs the sanitizers' run-time libraries in every program that links
    # it; the program's own code need not be instrumented.
    if(CALVORA_SANITIZE)
        target_link_options(calvora INTERFACE $<INSTALL_INTERFACE:-fsanitize=address,undefined>)
    endif()
endfunction()

# calvora_add_tests(<area> DIRS <folder>... [EXCLUDE <folder>...] [LIBS <target>...] [OWN_PCH]
#                   [SUBSYSTEM <area>] [ISOLATE <suite>...] [ENVIRONMENT <VAR=value>...]
#                   [UNITY_BATCH_SIZE <n>] [OPTIMIZED <source>...]
#                   [GROUP_FILTER <gtest filter> [GROUP_PROPERTIES <property> <value>...]
#                    [GROUP_ENVIRONMENT <VAR=value>...]])
# One GoogleTest program per subsystem; CTest runs its tests in groups of whole suites, and the
# tests of the ISOLATE suites one process each (see CalvoraTestGroups.cmake), with ENVIRONMENT.
# SUBSYSTEM: the subsystem whose closure the program links, for a test area that is no subsystem
# of its own (by default the area itself). OWN_PCH: the program precompiles the test headers with
# its own flags (see calvora_test_pch). UNITY_BATCH_SIZE: fewer sources in one batch than the
# tree's, for a program whose sources are heavy to compile, so that no batch holds up the end of a
# parallel build. OPTIMIZED: test sources (paths from the project's root) whose own code computes
# over whole images, compiled at the library's optimisation (see calvora_test_code). The tests
# that GROUP_FILTER matches get the CTest properties of GROUP_PROPERTIES and the environment of
# GROUP_ENVIRONMENT as well, for instance FIXTURES_REQUIRED (peers that a fixture starts once for
# them all) or RESOURCE_LOCK (a fixed resource that no two of them may use at once).
function(calvora_add_tests area)
    if(NOT CALVORA_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(ARG "OWN_PCH" "GROUP_FILTER;SUBSYSTEM;UNITY_BATCH_SIZE"
        "DIRS;EXCLUDE;LIBS;ISOLATE;ENVIRONMENT;GROUP_PROPERTIES;GROUP_ENVIRONMENT;OPTIMIZED" ${ARGN})
    set(subsystem ${area})
    if(ARG_SUBSYSTEM)
        set(subsystem ${ARG_SUBSYSTEM})
    endif()
    set(sources "")
    foreach(dir IN LISTS ARG_DIRS)
        file(GLOB_RECURSE found CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${dir}/*.cpp")
        list(APPEND sources ${found})
    endforeach()
    _calvora_exclude_folders(sources ${ARG_EXCLUDE})
    if(NOT sources)
        return()
    endif()
    set(target test_${area})
    add_executable(${target} ${sources})
    # Linked once every subsystem has declared what it needs, so that the closure also follows
    # subsystems declared after this one (a deferred call reads variables when it runs, hence
    # the values are written into it here).
    cmake_language(EVAL CODE
        "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL _calvora_link_closure [[${target}]] [[${subsystem}]])")
    target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main ${ARG_LIBS})
    calvora_fast_start(${target})
    list(TRANSFORM ARG_OPTIMIZED PREPEND "${PROJECT_SOURCE_DIR}/")
    calvora_test_code(${target} ${ARG_OPTIMIZED})
    if(ARG_UNITY_BATCH_SIZE)
        set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE ${ARG_UNITY_BATCH_SIZE})
    endif()
    if(ARG_OWN_PCH)
        calvora_test_pch(${target} OWN)
    else()
        calvora_test_pch(${target})
    endif()
    target_compile_definitions(${target} PRIVATE CALVORA_PYTHON3="${CALVORA_PYTHON3}")
    if(ARG_GROUP_FILTER)
        calvora_add_test_groups(${target}
            FILTER "${ARG_GROUP_FILTER}"
            ISOLATE ${ARG_ISOLATE}
            ENVIRONMENT ${ARG_ENVIRONMENT} ${ARG_GROUP_ENVIRONMENT}
            PROPERTIES LABELS ${area} ${ARG_GROUP_PROPERTIES})
        set(ARG_GROUP_FILTER "-${ARG_GROUP_FILTER}")
    endif()
    calvora_add_test_groups(${target}
        FILTER "${ARG_GROUP_FILTER}"
        ISOLATE ${ARG_ISOLATE}
        ENVIRONMENT ${ARG_ENVIRONMENT}
        PROPERTIES LABELS ${area})
endfunction()
