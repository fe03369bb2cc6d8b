# What `cmake --install` puts under the prefix, as any packaged C++ library lays it out:
#   lib/libcalvora.so.<version> (and libcalvora_api where the Objective-C interface is built)
#   include/calvora/...          the public headers, under their paths in the tree
#   lib/cmake/Calvora/           the CMake package: find_package(Calvora) gives Calvora::calvora
#                                (and Calvora::api)
#   lib/pkgconfig/calvora.pc     for pkg-config --cflags --libs calvora (and calvora-api.pc, the
#                                Objective-C interface's flags for clang++ on GNUstep), naming
#                                the prefix it was installed into
# The library reads no data files at run time (its palettes and camera files are compiled in),
# so nothing goes to share/.
include(CMakePackageConfigHelpers)

set(CALVORA_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/Calvora")

# The public headers: every header of the library's folders except those that only the
# implementation needs (detail/ and internal/ folders). include/ is an include root of its own,
# so its headers install without that folder's name: quarn/tools/Result.h.
function(_calvora_install_headers root destination)
    file(GLOB_RECURSE headers RELATIVE "${PROJECT_SOURCE_DIR}/${root}" CONFIGURE_DEPENDS
        "${PROJECT_SOURCE_DIR}/${root}/*.h" "${PROJECT_SOURCE_DIR}/${root}/*/optional")
    set(folders "")
    foreach(header IN LISTS headers)
        if(header MATCHES "(^|/)(detail|internal|tests)/")
            continue()
        endif()
        get_filename_component(folder "${header}" DIRECTORY)
        if(folder STREQUAL "")
            set(folder .)  # a header at the root's top (an empty name is no list element)
        endif()
        string(MAKE_C_IDENTIFIER "_${folder}" key)
        list(APPEND _calvora_folder${key} "${PROJECT_SOURCE_DIR}/${root}/${header}")
        list(APPEND folders "${folder}")
    endforeach()
    list(REMOVE_DUPLICATES folders)
    foreach(folder IN LISTS folders)
        string(MAKE_C_IDENTIFIER "_${folder}" key)
        install(FILES ${_calvora_folder${key}} DESTINATION "${destination}/${folder}" COMPONENT devel)
    endforeach()
endfunction()

set(_calvora_include "${CMAKE_INSTALL_INCLUDEDIR}/calvora")
_calvora_install_headers(include "${_calvora_include}")
foreach(root IN ITEMS core legacy modules)
    _calvora_install_headers(${root} "${_calvora_include}/${root}")
endforeach()

set(_calvora_installed_targets calvora)
if(TARGET calvora_api)
    # The Objective-C interface with the runtime's flags (Calvora::objc) and the include shim
    # that those flags name.
    list(APPEND _calvora_installed_targets calvora_api calvora_objc)
    _calvora_install_headers(api "${_calvora_include}/api")
    install(DIRECTORY "${CALVORA_OBJC_SHIM_DIR}/" DESTINATION "${CMAKE_INSTALL_LIBDIR}/calvora/objc-shim"
        COMPONENT devel)
endif()

install(TARGETS ${_calvora_installed_targets} EXPORT CalvoraTargets
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT runtime NAMELINK_COMPONENT devel)
install(EXPORT CalvoraTargets NAMESPACE Calvora:: DESTINATION "${CALVORA_INSTALL_CMAKEDIR}" COMPONENT devel)

configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/CalvoraConfig.cmake.in"
    "${PROJECT_BINARY_DIR}/CalvoraConfig.cmake"
    INSTALL_DESTINATION "${CALVORA_INSTALL_CMAKEDIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/CalvoraConfigVersion.cmake"
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/CalvoraConfig.cmake" "${PROJECT_BINARY_DIR}/CalvoraConfigVersion.cmake"
    DESTINATION "${CALVORA_INSTALL_CMAKEDIR}" COMPONENT devel)

# pkg-config: the same headers and library; the packages that the public headers use come
# through Requires, and a sanitized library brings the sanitizers' run-time libraries.
#
# A pkg-config file names its prefix, and `cmake --install --prefix P` chooses the prefix only
# when it installs. So the file is configured here with the prefix left open, and the install
# step writes the prefix it installs into (absolute and normalised, so that pkg-config prints
# plain paths such as P/include/calvora) and installs the file under DESTDIR as usual.
set(_calvora_pc_templates "${CMAKE_CURRENT_LIST_DIR}")
function(_calvora_install_pc name)
    set(CALVORA_PC_PREFIX "@CALVORA_PC_PREFIX@")
    set(template "${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc.in")
    set(installed "${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc")
    configure_file("${_calvora_pc_templates}/${name}.pc.in" "${template}" @ONLY)
    install(CODE "
        get_filename_component(CALVORA_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
        configure_file(\"${template}\" \"${installed}\" @ONLY)
        file(INSTALL \"${installed}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\")"
        COMPONENT devel)
endfunction()

set(CALVORA_PC_LINK_OPTIONS "")
if(CALVORA_SANITIZE)
    set(CALVORA_PC_LINK_OPTIONS " -fsanitize=address,undefined")
endif()
_calvora_install_pc(calvora)

if(TARGET calvora_api)
    list(JOIN CALVORA_OBJC_COMPILE_OPTIONS " " CALVORA_PC_OBJC_FLAGS)
    foreach(definition IN LISTS CALVORA_OBJC_DEFINITIONS)
        string(APPEND CALVORA_PC_OBJC_FLAGS " -D${definition}")
    endforeach()
    _calvora_install_pc(calvora-api)
endif()
