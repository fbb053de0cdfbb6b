# What a module shows its host: the entry points of its format and nothing else. JUCE, the core and
# the standard library's templates stay local to the module, and code nothing calls is left out, so
# the dynamic linker has less to do on every load of a host's scan.
function(gridtruth_export_only target)
    set(script "${CMAKE_BINARY_DIR}/exports/${target}.map")
    list(JOIN ARGN "; " symbols)
    file(WRITE "${script}" "{ global: ${symbols}; local: *; };\n")
    target_link_options(${target} PRIVATE "-Wl,--no-undefined" "-Wl,--version-script=${script}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${script}")
    gridtruth_leave_out_unused_code(${target})
endfunction()

# Sections nothing refers to are dropped (the core is compiled one function per section), and only
# the libraries a binary really calls are recorded as needed. Sanitizer builds keep everything, the
# instrumentation's own tables included.
function(gridtruth_leave_out_unused_code target)
    if(NOT GRIDTRUTH_SANITIZE AND NOT GRIDTRUTH_BUILD_FUZZERS)
        target_link_options(${target} PRIVATE "-Wl,--gc-sections" "-Wl,--as-needed")
    endif()
endfunction()
