# SPDX-License-Identifier: MIT
# nq_add_module_library(NAME SOURCES ... [LINK ...] [OUTPUT_DIR dir] [EXPORT_LIST base])
# A module library: the framework compiled in, exactly the two exports, the C++
# runtime linked statically so that it needs nothing beyond the platform (except in
# the sanitizer build). The rules come from NQModule::rules and NQModule::exports,
# defined in this tree or by the installed package, and the files this function
# needs lie beside it, so it works the same in both.
# EXPORT_LIST names another pair of base.def / base.map export files, for test
# libraries that export more than a module library may.
include_guard(GLOBAL)

function(nq_add_module_library name)
    cmake_parse_arguments(ARG "" "OUTPUT_DIR;EXPORT_LIST" "SOURCES;LINK" ${ARGN})
    if(NOT ARG_OUTPUT_DIR)
        set(ARG_OUTPUT_DIR ${NQ_DIST_DIR})
    endif()
    add_library(${name} SHARED ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE NQModule::framework "$<LINK_LIBRARY:WHOLE_ARCHIVE,NQModule::runtime>" NQModule::rules ${ARG_LINK})
    if(TARGET nq_build_flags)
        target_link_libraries(${name} PRIVATE nq_build_flags) # this tree's own warnings
    endif()
    set_target_properties(${name} PROPERTIES
        PREFIX ""
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    if(ARG_OUTPUT_DIR)
        set_target_properties(${name} PROPERTIES
            LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIR}
            RUNTIME_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIR})
    endif()
    if(NOT ARG_EXPORT_LIST)
        target_link_libraries(${name} PRIVATE NQModule::exports)
    elseif(WIN32)
        target_sources(${name} PRIVATE ${ARG_EXPORT_LIST}.def)
    else()
        set(exports ${ARG_EXPORT_LIST}.map)
        target_link_options(${name} PRIVATE "SHELL:-Xlinker \"--version-script=${exports}\"")
        set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${exports})
    endif()
endfunction()
