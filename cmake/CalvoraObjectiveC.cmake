# The Objective-C interface (api/) on GNUstep: Objective-C++ sources (.mm) are compiled by
# clang++-14 for GCC's Objective-C runtime; everything else stays on the C++ compiler, and
# programs are linked by it, so one runtime (GCC's) serves every object. api/ is built only
# when the whole toolchain is found; otherwise one status line says what is missing.
# Included from the top-level list file, because a language must be enabled there.

option(CALVORA_BUILD_API "Build the Objective-C interface (api/) when its toolchain is found" ON)
set(CALVORA_API_ENABLED OFF)

if(CALVORA_BUILD_API)
    find_program(CALVORA_OBJCXX_COMPILER NAMES clang++-14)
    find_path(CALVORA_GNUSTEP_INCLUDE_DIR Foundation/Foundation.h PATHS /usr/include/GNUstep NO_DEFAULT_PATH)
    find_path(CALVORA_BLOCKS_INCLUDE_DIR Block.h)
    find_library(CALVORA_GNUSTEP_BASE_LIBRARY gnustep-base)
    find_library(CALVORA_BLOCKS_RUNTIME_LIBRARY BlocksRuntime)
    # GCC's runtime lives in GCC's own folders: its headers and its library, found by g++.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
                    OUTPUT_VARIABLE _calvora_gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libobjc.so
                    OUTPUT_VARIABLE _calvora_objc_library OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
    if(IS_ABSOLUTE "${_calvora_objc_library}" AND EXISTS "${_calvora_objc_library}")
        set(CALVORA_OBJC_LIBRARY "${_calvora_objc_library}")
    else()
        set(CALVORA_OBJC_LIBRARY "")
    endif()
    set(_calvora_missing "")
    foreach(found IN ITEMS CALVORA_OBJCXX_COMPILER CALVORA_GNUSTEP_INCLUDE_DIR CALVORA_BLOCKS_INCLUDE_DIR
                           CALVORA_GNUSTEP_BASE_LIBRARY CALVORA_BLOCKS_RUNTIME_LIBRARY CALVORA_OBJC_LIBRARY)
        if(NOT ${found})
            list(APPEND _calvora_missing ${found})
        endif()
    endforeach()
    if(NOT EXISTS "${_calvora_gcc_include}/objc/objc.h")
        list(APPEND _calvora_missing "GCC's objc/ headers")
    endif()

    if(_calvora_missing)
        message(STATUS "Objective-C interface (api/) not built: missing ${_calvora_missing} "
                       "(scripts/install-deps.sh installs them)")
    else()
        set(CALVORA_API_ENABLED ON)
        set(CMAKE_OBJCXX_COMPILER "${CALVORA_OBJCXX_COMPILER}")
        # Each source is named relative to the build folder (see relative-source.sh), so that
        # the runtime's module records do not carry the folder the library was built in.
        set(CMAKE_OBJCXX_COMPILER_LAUNCHER bash "${PROJECT_SOURCE_DIR}/cmake/relative-source.sh")
        if(CALVORA_CCACHE)
            list(APPEND CMAKE_OBJCXX_COMPILER_LAUNCHER "${CALVORA_CCACHE}")
        endif()
        enable_language(OBJCXX)
        set(CMAKE_OBJCXX_STANDARD 17)
        set(CMAKE_OBJCXX_STANDARD_REQUIRED ON)
        set(CMAKE_OBJCXX_EXTENSIONS OFF)
        # The same optimisation and debug levels as the C++ sources of each configuration.
        foreach(config IN ITEMS "" _DEBUG _RELEASE _RELWITHDEBINFO _MINSIZEREL)
            set(CMAKE_OBJCXX_FLAGS${config} "${CMAKE_CXX_FLAGS${config}}")
        endforeach()

        # The include shim, made here and never committed: clang does not search GCC's own
        # include folder, where GCC's runtime keeps its objc/ headers, and GNUstep asks for a
        # blocks header under objc/ that Debian's blocks runtime provides as <Block.h>.
        set(CALVORA_OBJC_SHIM_DIR "${PROJECT_BINARY_DIR}/objc-shim")
        file(GLOB _calvora_objc_headers "${_calvora_gcc_include}/objc/*.h")
        file(COPY ${_calvora_objc_headers} DESTINATION "${CALVORA_OBJC_SHIM_DIR}/objc")
        file(WRITE "${CALVORA_OBJC_SHIM_DIR}/objc/blocks_runtime.h" "#include <Block.h>\n")

        # Everything an Objective-C++ source and its program need: the runtime's flags, no ARC.
        # (calvora-api.pc gives programs built without CMake the same flags.)
        set(CALVORA_OBJC_COMPILE_OPTIONS -fobjc-runtime=gcc -fblocks -fobjc-exceptions -fexceptions
            -fconstant-string-class=NSConstantString -fno-objc-arc)
        set(CALVORA_OBJC_DEFINITIONS GNUSTEP GNUSTEP_BASE_LIBRARY=1 GNU_RUNTIME=1 _NATIVE_OBJC_EXCEPTIONS)
        add_library(calvora_objc INTERFACE)
        target_compile_options(calvora_objc INTERFACE
            $<$<COMPILE_LANGUAGE:OBJCXX>:${CALVORA_OBJC_COMPILE_OPTIONS}>)
        target_compile_definitions(calvora_objc INTERFACE $<$<COMPILE_LANGUAGE:OBJCXX>:${CALVORA_OBJC_DEFINITIONS}>)
        # Installed, the shim lies under the library folder (see CalvoraInstall.cmake).
        target_include_directories(calvora_objc SYSTEM INTERFACE
            $<$<COMPILE_LANGUAGE:OBJCXX>:${CALVORA_GNUSTEP_INCLUDE_DIR}>
            $<BUILD_INTERFACE:$<$<COMPILE_LANGUAGE:OBJCXX>:${CALVORA_OBJC_SHIM_DIR}>>
            $<INSTALL_INTERFACE:$<$<COMPILE_LANGUAGE:OBJCXX>:$<INSTALL_PREFIX>/${CMAKE_INSTALL_LIBDIR}/calvora/objc-shim>>)
        set_target_properties(calvora_objc PROPERTIES EXPORT_NAME objc)
        # The blocks runtime comes first: GNUstep base carries blocks functions of its own that
        # do not move a block off the stack when it is copied, and the first library of the
        # program's lookup order provides them to every object.
        target_link_libraries(calvora_objc INTERFACE
            ${CALVORA_BLOCKS_RUNTIME_LIBRARY} ${CALVORA_GNUSTEP_BASE_LIBRARY} ${CALVORA_OBJC_LIBRARY})
    endif()
endif()
