# nq_add_module_library(NAME SOURCES ... [LINK ...] [OUTPUT_DIR dir] [EXPORT_LIST base])
# A module library: the framework compiled in, exactly the two exports, the C++
# runtime linked statically so that it needs nothing beyond the platform (except in
# the sanitizer build).
# EXPORT_LIST names another pair of base.def / base.map export files, for test
# libraries that export more than a module library may.
function(nq_add_module_library name)
    cmake_parse_arguments(ARG "" "OUTPUT_DIR;EXPORT_LIST" "SOURCES;LINK" ${ARGN})
    if(NOT ARG_OUTPUT_DIR)
        set(ARG_OUTPUT_DIR ${NQ_DIST_DIR})
    endif()
    if(NOT ARG_EXPORT_LIST)
        set(ARG_EXPORT_LIST ${PROJECT_SOURCE_DIR}/cmake/module_exports)
    endif()
    add_library(${name} SHARED ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE nq_framework nq_library_runtime nq_build_flags nq_module_flags ${ARG_LINK})
    set_target_properties(${name} PROPERTIES
        PREFIX ""
        LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIR}
        RUNTIME_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIR}
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    if(WIN32)
        target_sources(${name} PRIVATE ${ARG_EXPORT_LIST}.def)
        target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
    else()
        set(exports ${ARG_EXPORT_LIST}.map)
        target_link_options(${name} PRIVATE -Wl,--version-script=${exports})
        # Sanitized libraries share the sanitizer runtimes and the C++ runtime with
        # the program that loads them, so they leave those symbols to it.
        if(NOT NQ_SANITIZE)
            target_link_options(${name} PRIVATE -Wl,-z,defs -static-libstdc++ -static-libgcc)
        endif()
        set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${exports})
    endif()
endfunction()
