# SPDX-License-Identifier: MIT
# nq_add_module_tests(TARGET [FUZZ_RUNS n] [SEED s]): the checks a module library
# passes before it ships, as CTest tests run by this package's nqhost (under the
# toolchain's emulator, Wine, for a DLL):
#   TARGET_validate_strict  nqhost validate --level strict
#   TARGET_fuzz             nqhost fuzz --runs n (default 200) --seed s (default 1)
#   TARGET_lv2_validate     lv2_validate of the bundle nq_add_plugins made, if it made one
# Call enable_testing() in the top CMakeLists.txt, where ctest looks for tests.
include_guard(GLOBAL)

function(nq_add_module_tests name)
    cmake_parse_arguments(ARG "" "FUZZ_RUNS;SEED" "" ${ARGN})
    if(NOT ARG_FUZZ_RUNS)
        set(ARG_FUZZ_RUNS 200)
    endif()
    if(NOT DEFINED ARG_SEED)
        set(ARG_SEED 1)
    endif()
    set(nqhost ${CMAKE_CROSSCOMPILING_EMULATOR} ${NQModule_NQHOST})
    add_test(NAME ${name}_validate_strict COMMAND ${nqhost} validate --level strict $<TARGET_FILE:${name}>)
    add_test(NAME ${name}_fuzz COMMAND ${nqhost} fuzz $<TARGET_FILE:${name}> --runs ${ARG_FUZZ_RUNS} --seed ${ARG_SEED})
    # After nq_add_plugins, whichever order they are called in.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _nq_add_lv2_validate_test [[${name}]])")
endfunction()

function(_nq_add_lv2_validate_test name)
    get_target_property(bundle ${name} NQ_LV2_BUNDLE)
    if(bundle)
        add_test(NAME ${name}_lv2_validate COMMAND sh ${NQModule_VALIDATE_LV2_BUNDLE} ${bundle})
        set_tests_properties(${name}_lv2_validate PROPERTIES SKIP_RETURN_CODE 77)
    endif()
endfunction()
