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

if(CALVORA_SANITIZE)
    set(_calvora_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_compile_options(calvora_options INTERFACE ${_calvora_sanitizers})
    target_link_options(calvora_options INTERFACE ${_calvora_sanitizers})
endif()
