# SPDX-License-Identifier: MIT
# A new module project from the installed template (the gain example):
#   cmake -DNAME=tape_delay [-DMODULE="Tape Delay"] [-DOUT=dir] -P PREFIX/lib/cmake/NQModule/new_module.cmake
# NAME (lower case, digits, underscores) names the library and its source file, and
# its camel-cased form the class (TapeDelayModule); MODULE is the name the host shows
# and the start of the id (default the camel-cased NAME). OUT defaults to ./NAME and
# must not exist yet or be empty.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED NAME OR NOT NAME MATCHES "^[a-z][a-z0-9_]*$")
    message(FATAL_ERROR "new_module: NAME must be lower-case letters, digits and underscores, starting with a letter (got '${NAME}')")
endif()
string(REPLACE "_" ";" words "${NAME}")
set(class "")
foreach(word IN LISTS words)
    string(SUBSTRING "${word}" 0 1 first)
    string(SUBSTRING "${word}" 1 -1 rest)
    string(TOUPPER "${first}" first)
    string(APPEND class "${first}${rest}")
endforeach()
if(NOT DEFINED MODULE)
    set(MODULE "${class}")
endif()
# The module name becomes a C string literal: printable, no quote or backslash.
if(NOT MODULE MATCHES "^[ -~]+$" OR MODULE MATCHES "[\"\\]")
    message(FATAL_ERROR "new_module: MODULE must be printable ASCII without '\"' or '\\' (got '${MODULE}')")
endif()
if(NOT DEFINED OUT)
    set(OUT "${NAME}")
endif()
# A folder's name taken literally in a glob pattern: '[', '*' and '?' are pattern
# characters, and "x[1]/*" would list the files of x1.
function(literal_glob path out)
    string(REPLACE "[" "[[]" path "${path}")
    string(REPLACE "*" "[*]" path "${path}")
    string(REPLACE "?" "[?]" path "${path}")
    set(${out} "${path}" PARENT_SCOPE)
endfunction()

get_filename_component(out "${OUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
literal_glob("${out}" out_pattern)
file(GLOB existing "${out_pattern}/*")
# The folder on a line of its own: CMake wraps a message's text, never an indented line.
if(existing OR (EXISTS "${out}" AND NOT IS_DIRECTORY "${out}"))
    message(FATAL_ERROR "new_module: OUT exists and is not empty; nothing was written\n  ${out}")
endif()

get_filename_component(template "${CMAKE_CURRENT_LIST_DIR}/../../../share/nqmodule/template" ABSOLUTE)
if(NOT EXISTS "${template}/gain.cpp")
    message(FATAL_ERROR "new_module: no template at '${template}'")
endif()

literal_glob("${template}" template_pattern)
file(GLOB_RECURSE files RELATIVE "${template}" "${template_pattern}/*")
foreach(file IN LISTS files)
    file(READ "${template}/${file}" text)
    string(REPLACE "GainModule" "${class}Module" text "${text}")
    string(REPLACE "ex:Gain" "${MODULE}" text "${text}")
    string(REPLACE "(gain " "(${NAME} " text "${text}")
    string(REPLACE "gain.cpp" "${NAME}.cpp" text "${text}")
    string(REPLACE "gain.cpp" "${NAME}.cpp" target "${file}")
    file(WRITE "${out}/${target}" "${text}")
endforeach()
message(STATUS "new_module: ${out}: library ${NAME}, class ${class}Module, module \"${MODULE}\"")
