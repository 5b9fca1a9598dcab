# SPDX-License-Identifier: MIT
# The header-only libraries of the host side, each as an interface target. Only their
# own directories are linked into the build tree, so that the cross builds include
# them without seeing the rest of the build machine's /usr/include.

# CLI11 (Debian libcli11-dev): the command line.
find_path(NQ_CLI11_INCLUDE_DIR CLI/CLI.hpp NO_CMAKE_FIND_ROOT_PATH)
if(NOT NQ_CLI11_INCLUDE_DIR)
    message(FATAL_ERROR "nqhost needs CLI11 (Debian package libcli11-dev)")
endif()
file(COPY ${NQ_CLI11_INCLUDE_DIR}/CLI DESTINATION ${CMAKE_BINARY_DIR}/cli11/include)
add_library(nq_cli11 INTERFACE)
target_include_directories(nq_cli11 SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/cli11/include)

# nlohmann-json (Debian nlohmann-json3-dev): reports, configs and every JSON output.
set(NQ_JSON_INCLUDE ${CMAKE_BINARY_DIR}/json_include)
file(MAKE_DIRECTORY ${NQ_JSON_INCLUDE})
if(NOT EXISTS ${NQ_JSON_INCLUDE}/nlohmann)
    file(CREATE_LINK /usr/include/nlohmann ${NQ_JSON_INCLUDE}/nlohmann SYMBOLIC)
endif()
add_library(nq_json INTERFACE)
target_include_directories(nq_json SYSTEM INTERFACE ${NQ_JSON_INCLUDE})
