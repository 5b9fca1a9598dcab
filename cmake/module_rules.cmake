# SPDX-License-Identifier: MIT
# The rules every module library builds with, as usage requirements, so that the
# installed package hands them to an author's project unchanged:
#   nq_module_rules    C++20; no fused multiply-add; no exceptions; hidden visibility; on 32-bit x86
#                      SSE2 arithmetic on a stack the host may leave 4-byte aligned;
#                      the C++ runtime linked in; no unresolved symbol
#   nq_module_exports  exactly the two exports, from the export list beside this file
# The same flags go into the pkg-config file.
# Without exceptions a library links none of the C++ exception runtime, which
# allocates at load (its emergency pool; on Win32 a thread-local storage slot) and
# never gives it back when the library is unloaded.
set(NQ_MODULE_COMPILE_OPTIONS -ffp-contract=off -fno-exceptions -fvisibility=hidden -fvisibility-inlines-hidden)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    list(APPEND NQ_MODULE_COMPILE_OPTIONS -msse2 -mfpmath=sse -mincoming-stack-boundary=2)
endif()
if(WIN32)
    set(NQ_MODULE_LINK_OPTIONS -static -static-libgcc -static-libstdc++)
elseif(NQ_SANITIZE)
    # Sanitized libraries share the sanitizer runtimes and the C++ runtime with the
    # program that loads them, so they leave those symbols to it.
    set(NQ_MODULE_LINK_OPTIONS "")
else()
    set(NQ_MODULE_LINK_OPTIONS -Wl,-z,defs -static-libstdc++ -static-libgcc)
endif()

add_library(nq_module_rules INTERFACE)
target_compile_features(nq_module_rules INTERFACE cxx_std_20)
target_compile_options(nq_module_rules INTERFACE ${NQ_MODULE_COMPILE_OPTIONS})
target_link_options(nq_module_rules INTERFACE ${NQ_MODULE_LINK_OPTIONS})
set_target_properties(nq_module_rules PROPERTIES EXPORT_NAME rules)
add_library(NQModule::rules ALIAS nq_module_rules)

set(NQ_MODULE_EXPORT_LIST_BUILD ${CMAKE_CURRENT_LIST_DIR}/module_exports)
set(NQ_MODULE_EXPORT_LIST_INSTALL "$<INSTALL_PREFIX>/lib/cmake/NQModule/module_exports")
add_library(nq_module_exports INTERFACE)
if(WIN32)
    target_sources(nq_module_exports INTERFACE
        $<BUILD_INTERFACE:${NQ_MODULE_EXPORT_LIST_BUILD}.def> $<INSTALL_INTERFACE:${NQ_MODULE_EXPORT_LIST_INSTALL}.def>)
else()
    target_link_options(nq_module_exports INTERFACE
        "$<BUILD_INTERFACE:SHELL:-Xlinker \"--version-script=${NQ_MODULE_EXPORT_LIST_BUILD}.map\">"
        "$<INSTALL_INTERFACE:SHELL:-Xlinker \"--version-script=${NQ_MODULE_EXPORT_LIST_INSTALL}.map\">")
    set_property(TARGET nq_module_exports PROPERTY INTERFACE_LINK_DEPENDS
        $<BUILD_INTERFACE:${NQ_MODULE_EXPORT_LIST_BUILD}.map> $<INSTALL_INTERFACE:${NQ_MODULE_EXPORT_LIST_INSTALL}.map>)
endif()
set_target_properties(nq_module_exports PROPERTIES EXPORT_NAME exports)
add_library(NQModule::exports ALIAS nq_module_exports)
