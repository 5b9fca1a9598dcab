# SPDX-License-Identifier: MIT
# nq_add_plugins(TARGET [DESCRIPTION file]): the module library TARGET published as an
# LV2 bundle and a LADSPA plugin, made at build time from its plugin description
# (default: TARGET.nqplugin.json beside the CMakeLists.txt) and installed where hosts
# look for them:
#   lv2/TARGET.lv2/                   written by nqhost lv2-bundle    -> PREFIX/lib/lv2/
#   ladspa/TARGET_ladspa.so           the generic LADSPA adapter      -> PREFIX/lib/ladspa/
#   nqmodules/TARGET.so, .nqplugin.json what the LADSPA plugin loads  -> PREFIX/lib/nqmodules/
# A LADSPA plugin loads its module from ../nqmodules/, outside the folder hosts scan.
# LV2 and LADSPA plugins are Linux libraries: the Win32 package refuses.
include_guard(GLOBAL)

function(nq_add_plugins name)
    cmake_parse_arguments(ARG "" "DESCRIPTION" "" ${ARGN})
    if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
        message(FATAL_ERROR "nq_add_plugins: LV2 and LADSPA plugins are Linux libraries; publish ${name} from a build with the linux-x64 or linux-x86 package")
    endif()
    if(NOT ARG_DESCRIPTION)
        set(ARG_DESCRIPTION ${CMAKE_CURRENT_SOURCE_DIR}/${name}.nqplugin.json)
    endif()
    get_filename_component(description "${ARG_DESCRIPTION}" ABSOLUTE)
    if(NOT EXISTS "${description}" OR IS_DIRECTORY "${description}")
        message(FATAL_ERROR "nq_add_plugins: no plugin description at '${description}' (give DESCRIPTION file)")
    endif()

    set(bundle ${CMAKE_CURRENT_BINARY_DIR}/lv2/${name}.lv2)
    set(ladspa ${CMAKE_CURRENT_BINARY_DIR}/ladspa/${name}_ladspa.so)
    set(modules ${CMAKE_CURRENT_BINARY_DIR}/nqmodules)
    add_custom_command(OUTPUT ${bundle}/manifest.ttl
        COMMAND ${NQModule_NQHOST} lv2-bundle $<TARGET_FILE:${name}> --out ${bundle}
                --adapter ${NQModule_LV2_ADAPTER} --description ${description}
        DEPENDS ${name} ${description} ${NQModule_LV2_ADAPTER} ${NQModule_NQHOST}
        COMMENT "LV2 bundle ${name}.lv2"
        VERBATIM)
    add_custom_command(OUTPUT ${ladspa} ${modules}/${name}.so ${modules}/${name}.nqplugin.json
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/ladspa ${modules}
        COMMAND ${CMAKE_COMMAND} -E copy ${NQModule_LADSPA_ADAPTER} ${ladspa}
        COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${name}> ${modules}/${name}.so
        COMMAND ${CMAKE_COMMAND} -E copy ${description} ${modules}/${name}.nqplugin.json
        DEPENDS ${name} ${description} ${NQModule_LADSPA_ADAPTER}
        COMMENT "LADSPA plugin ${name}_ladspa.so"
        VERBATIM)
    add_custom_target(${name}_plugins ALL DEPENDS ${bundle}/manifest.ttl ${ladspa})
    set_property(TARGET ${name} PROPERTY NQ_LV2_BUNDLE ${bundle})

    install(DIRECTORY ${bundle} DESTINATION lib/lv2 USE_SOURCE_PERMISSIONS)
    install(PROGRAMS ${ladspa} DESTINATION lib/ladspa)
    install(PROGRAMS ${modules}/${name}.so DESTINATION lib/nqmodules)
    install(FILES ${modules}/${name}.nqplugin.json DESTINATION lib/nqmodules)
endfunction()
