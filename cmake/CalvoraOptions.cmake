# Options shared by every target of the project: include roots, language level,
# warnings, floating-point contraction and (on request) the sanitizers.
add_library(calvora_options INTERFACE)
target_include_directories(calvora_options INTERFACE
    "${PROJECT_SOURCE_DIR}"
    "${PROJECT_SOURCE_DIR}/include")
target_compile_features(calvora_options INTERFACE cxx_std_17)
target_compile_options(calvora_options INTERFACE
    -Wall -Wextra -Wshadow
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>
    -ffp-contract=off)
target_link_libraries(calvora_options INTERFACE Threads::Threads)
# __FILE__ (in assertions and in OpenSSL's allocation macros, for instance) names a source by its
# path in the tree, so that a built library does not carry the folder it was built in. GCC takes
# the last map that matches and clang the longest, so the build folder, which may lie inside the
# source folder, comes last.
target_compile_options(calvora_options INTERFACE
    "-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/="
    "-fmacro-prefix-map=${PROJECT_BINARY_DIR}/=")

if(CALVORA_SANITIZE)
    set(_calvora_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_compile_options(calvora_options INTERFACE ${_calvora_sanitizers})
    target_link_options(calvora_options INTERFACE ${_calvora_sanitizers})
endif()
