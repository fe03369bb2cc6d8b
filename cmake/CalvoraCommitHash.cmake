# The source revision that the modules' getCommitHash() report: asked of git once per
# configure run and shared by every caller; 40 zeros outside a git checkout.
function(calvora_commit_hash out_var)
    get_property(_known GLOBAL PROPERTY CALVORA_COMMIT_HASH SET)
    if(NOT _known)
        set(_hash "0000000000000000000000000000000000000000")
        find_package(Git QUIET)
        if(GIT_FOUND)
            execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse HEAD
                WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                OUTPUT_VARIABLE _head
                OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET
                RESULT_VARIABLE _result)
            if(_result EQUAL 0 AND _head MATCHES "^[0-9a-f]+$")
                string(LENGTH "${_head}" _length)
                if(_length EQUAL 40)
                    set(_hash "${_head}")
                endif()
            endif()
        endif()
        set_property(GLOBAL PROPERTY CALVORA_COMMIT_HASH "${_hash}")
    endif()
    get_property(_value GLOBAL PROPERTY CALVORA_COMMIT_HASH)
    set(${out_var} "${_value}" PARENT_SCOPE)
endfunction()
