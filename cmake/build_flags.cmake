# SPDX-License-Identifier: MIT
# Flags every target of the project builds with, set in one place.
add_library(nq_build_flags INTERFACE)
target_compile_options(nq_build_flags INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow
    # No fused multiply-add: the three targets must run the same arithmetic.
    -ffp-contract=off)
# Headers from another folder are included with their path from the source root.
target_include_directories(nq_build_flags INTERFACE ${PROJECT_SOURCE_DIR})

# The sanitizer build (preset linux-x64-asan): every target, modules included, runs
# under AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer, and the first
# report ends the program.
option(NQ_SANITIZE "Build every target with ASan, LSan and UBSan" OFF)
if(NQ_SANITIZE)
    add_compile_options(-fsanitize=address,undefined,leak -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined,leak)
endif()

# The libFuzzer build (preset linux-x64-libfuzzer, clang): coverage for the fuzzer in
# every target; the harnesses in fuzz/ link the fuzzer's own main.
option(NQ_LIBFUZZER "Build the libFuzzer harnesses (clang)" OFF)
if(NQ_LIBFUZZER)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
