# SPDX-License-Identifier: MIT
# The installed package of one target: cmake --install build/PRESET --prefix P gives
#   P/include/nqmodule/   the framework's headers     P/lib/libnq_framework.a
#   P/lib/cmake/NQModule/ the CMake package: targets, nq_add_module_library, the export
#                         lists, toolchain.cmake on the 32-bit targets, new_module.cmake
#   P/lib/pkgconfig/nqmodule.pc                       P/bin/nqhost
#   P/lib/nqmodule/adapters/  nq_lv2.so and nq_ladspa.so (Linux), which nqhost and nq_add_plugins use
#   P/share/nqmodule/template/ the gain example, the template new_module.cmake copies
#   P/share/doc/nqmodule/     the licence and the guide, writing-a-module.md
include(CMakePackageConfigHelpers)
set(NQ_PACKAGE_DIR lib/cmake/NQModule)
set(NQ_ADAPTER_DIR lib/nqmodule/adapters) # found there by nqhost lv2-bundle, from bin/

install(DIRECTORY ${PROJECT_SOURCE_DIR}/framework/ DESTINATION include/nqmodule
    FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp")
install(TARGETS nq_framework nq_library_runtime nq_module_rules nq_module_exports EXPORT NQModuleTargets
    ARCHIVE DESTINATION lib)
install(EXPORT NQModuleTargets NAMESPACE NQModule:: DESTINATION ${NQ_PACKAGE_DIR})
install(TARGETS nqhost RUNTIME DESTINATION bin)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/package/NQModuleConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/package/NQModuleConfig.cmake INSTALL_DESTINATION ${NQ_PACKAGE_DIR})
# Same major version, and (CMake's own rule) the same pointer size as the consumer.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/package/NQModuleConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${CMAKE_CURRENT_BINARY_DIR}/package/NQModuleConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/package/NQModuleConfigVersion.cmake
    ${CMAKE_CURRENT_LIST_DIR}/module_library.cmake
    ${CMAKE_CURRENT_LIST_DIR}/package/new_module.cmake
    ${CMAKE_CURRENT_LIST_DIR}/package/module_plugins.cmake
    ${CMAKE_CURRENT_LIST_DIR}/package/module_tests.cmake
    DESTINATION ${NQ_PACKAGE_DIR})
install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/package/validate_lv2_bundle.sh DESTINATION ${NQ_PACKAGE_DIR})
if(TARGET nq_lv2)
    install(TARGETS nq_lv2 nq_ladspa LIBRARY DESTINATION ${NQ_ADAPTER_DIR})
endif()
if(CMAKE_TOOLCHAIN_FILE)
    install(FILES ${CMAKE_TOOLCHAIN_FILE} DESTINATION ${NQ_PACKAGE_DIR} RENAME toolchain.cmake)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/gain/ DESTINATION share/nqmodule/template)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/docs/writing-a-module.md DESTINATION share/doc/nqmodule)

if(WIN32)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/module_exports.def DESTINATION ${NQ_PACKAGE_DIR})
else()
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/module_exports.map DESTINATION ${NQ_PACKAGE_DIR})
endif()

# pkg-config: the flags of nq_module_rules and nq_module_exports, spelled out.
if(WIN32)
    set(NQ_PC_EXPORT_LIST "\${prefix}/${NQ_PACKAGE_DIR}/module_exports.def")
else()
    set(NQ_PC_EXPORT_LIST "-Xlinker --version-script=\${prefix}/${NQ_PACKAGE_DIR}/module_exports.map")
endif()
set(NQ_PC_CFLAGS ${NQ_MODULE_COMPILE_OPTIONS})
if(NOT WIN32)
    list(APPEND NQ_PC_CFLAGS -fPIC) # the library is shared; CMake adds this itself
endif()
list(JOIN NQ_PC_CFLAGS " " NQ_PC_CFLAGS)
list(JOIN NQ_MODULE_LINK_OPTIONS " " NQ_PC_LIBS)
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/nqmodule.pc.in ${CMAKE_CURRENT_BINARY_DIR}/package/nqmodule.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/package/nqmodule.pc DESTINATION lib/pkgconfig)
