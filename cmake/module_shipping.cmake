# SPDX-License-Identifier: MIT
# nq_ship_module_library(NAME VALIDATE_CONFIG file PLUGIN_DESCRIPTION file): a module
# library as it is shipped, with its validation config beside it as NAME.nqvalidate.json,
# where `nqhost validate` finds it, and its plugin description as NAME.nqplugin.json,
# where the plugin adapters and `nqhost lv2-bundle` find it: placed in the library's
# output directory by every build, and installed together with the library (a .so
# under lib/, a DLL under bin/). The description's "@NQ_PLUGIN_VERSION@" becomes the
# project's version as MAJOR.MINOR.PATCH.
include(GNUInstallDirs)

function(nq_ship_module_library name)
    cmake_parse_arguments(ARG "" "VALIDATE_CONFIG;PLUGIN_DESCRIPTION" "" ${ARGN})
    get_target_property(output_dir ${name} LIBRARY_OUTPUT_DIRECTORY)
    set(beside ${output_dir}/${name}.nqvalidate.json)
    add_custom_command(OUTPUT ${beside}
        COMMAND ${CMAKE_COMMAND} -E copy ${ARG_VALIDATE_CONFIG} ${beside}
        DEPENDS ${ARG_VALIDATE_CONFIG}
        COMMENT "Placing the validation config beside ${name}"
        VERBATIM)
    add_custom_target(${name}_validate_config ALL DEPENDS ${beside})
    add_dependencies(${name} ${name}_validate_config)

    set(NQ_PLUGIN_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0)
    if(NOT "${PROJECT_VERSION_PATCH}" STREQUAL "")
        set(NQ_PLUGIN_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
    endif()
    set(description ${output_dir}/${name}.nqplugin.json)
    configure_file(${ARG_PLUGIN_DESCRIPTION} ${description} @ONLY)
    set_property(TARGET ${name} PROPERTY NQ_PLUGIN_DESCRIPTION ${description})

    if(WIN32)
        set(destination ${CMAKE_INSTALL_BINDIR})
    else()
        set(destination ${CMAKE_INSTALL_LIBDIR})
    endif()
    install(TARGETS ${name} LIBRARY DESTINATION ${destination} RUNTIME DESTINATION ${destination})
    install(FILES ${ARG_VALIDATE_CONFIG} DESTINATION ${destination} RENAME ${name}.nqvalidate.json)
    install(FILES ${description} DESTINATION ${destination})
endfunction()
