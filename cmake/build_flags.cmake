# Flags every target of the project builds with, set in one place.
add_library(nq_build_flags INTERFACE)
target_compile_options(nq_build_flags INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow
    # No fused multiply-add: the three targets must run the same arithmetic.
    -ffp-contract=off)
