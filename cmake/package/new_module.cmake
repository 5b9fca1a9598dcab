# SPDX-License-Identifier: MIT
# A new module project from the installed template (the gain example):
#   cmake -DNAME=tape_delay [-DMODULE="Tape Delay"] [-DOUT=dir] -P PREFIX/lib/cmake/NQModule/new_module.cmake
# NAME (lower case, digits, underscores, at most 64 characters, not a name CMake or the
# package keeps for itself) names the library, its source file, its plugin description
# and its targets, and its camel-cased form the class (TapeDelayModule); MODULE is the
# name the host shows and the start of the id (default the camel-cased NAME), and its
# plugins' URI and LADSPA ID follow from it as the generic rules give them. OUT
# defaults to ./NAME and must not exist yet or be empty.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED NAME OR NOT NAME MATCHES "^[a-z][a-z0-9_]*$")
    message(FATAL_ERROR "new_module: NAME must be lower-case letters, digits and underscores, starting with a letter (got '${NAME}')")
endif()
string(LENGTH "${NAME}" name_length)
if(name_length GREATER 64)
    message(FATAL_ERROR "new_module: NAME must be at most 64 characters (got ${name_length})")
endif()
# Targets CMake makes itself, and those a project of this package makes for NAME
# (NAME_plugins, NAME_fuzz, ...) or links (nq_*, nqhost).
set(reserved all clean help install test package package_source edit_cache rebuild_cache
    list_install_components depend)
if(NAME IN_LIST reserved OR NAME MATCHES "^(nq_|nqhost|cmake_)"
        OR NAME MATCHES "_(plugins|validate_strict|fuzz|lv2_validate)$")
    message(FATAL_ERROR "new_module: NAME '${NAME}' is a name CMake or the NQModule package keeps for its own targets; choose another")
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
# The module name becomes a C string literal and a JSON string: printable, no quote or backslash.
if(NOT MODULE MATCHES "^[ -~]+$" OR MODULE MATCHES "[\"\\]")
    message(FATAL_ERROR "new_module: MODULE must be printable ASCII without '\"' or '\\' (got '${MODULE}')")
endif()
if(NOT DEFINED OUT)
    set(OUT "${NAME}")
endif()
# CMake's file commands take a backslash for a folder separator and would write elsewhere.
if(OUT MATCHES "[\\]")
    message(FATAL_ERROR "new_module: OUT must not hold a backslash, which CMake reads as a folder separator (got '${OUT}')")
endif()

# The plugin identity the generic rules give MODULE: its slug (lower-case letters and
# digits, runs of anything else as one '-'), and as LADSPA ID 0x4E0000 plus the low 16
# bits of the slug's FNV-1a hash.
string(TOLOWER "${MODULE}" slug)
string(REGEX REPLACE "[^a-z0-9]+" "-" slug "${slug}")
string(REGEX REPLACE "^-+|-+$" "" slug "${slug}")
if(slug STREQUAL "")
    set(slug module)
endif()
set(hash 2166136261)
string(LENGTH "${slug}" slug_length)
math(EXPR last "${slug_length} - 1")
foreach(i RANGE ${last})
    string(SUBSTRING "${slug}" ${i} 1 character)
    string(HEX "${character}" code)
    math(EXPR hash "((${hash} ^ 0x${code}) * 16777619) & 0xFFFFFFFF")
endforeach()
math(EXPR ladspa_id "0x4E0000 + (${hash} & 0xFFFF)")

# Folders are listed by find(1), which takes a path literally (and follows a link it is
# given, -H); a CMake glob would read '[', '*', '?' and '\' in it as a pattern ("a\b"
# as "ab", "x[1]" as "x1"). The path is absolute, so never taken for an option.
function(list_files folder out)
    execute_process(COMMAND find -H "${folder}" -mindepth 1 -maxdepth ${ARGV2} ${ARGV3}
        OUTPUT_VARIABLE listing ERROR_VARIABLE failure RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "new_module: cannot list '${folder}'; nothing was written\n  ${failure}")
    endif()
    string(REGEX REPLACE "\n$" "" listing "${listing}")
    string(REPLACE "\n" ";" listing "${listing}")
    set(${out} "${listing}" PARENT_SCOPE)
endfunction()

cmake_path(ABSOLUTE_PATH OUT BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" NORMALIZE OUTPUT_VARIABLE out)
# The folder on a line of its own: CMake wraps a message's text, never an indented line.
if(EXISTS "${out}" OR IS_SYMLINK "${out}")
    if(NOT IS_DIRECTORY "${out}")
        message(FATAL_ERROR "new_module: OUT exists and is not empty; nothing was written\n  ${out}")
    endif()
    list_files("${out}" existing 1 "-print;-quit")
    if(NOT existing STREQUAL "")
        message(FATAL_ERROR "new_module: OUT exists and is not empty; nothing was written\n  ${out}")
    endif()
endif()

get_filename_component(template "${CMAKE_CURRENT_LIST_DIR}/../../../share/nqmodule/template" ABSOLUTE)
if(NOT EXISTS "${template}/gain.cpp")
    message(FATAL_ERROR "new_module: no template at '${template}'")
endif()

list_files("${template}" files 100 "-type;f;-printf;%P\\n")
foreach(file IN LISTS files)
    file(READ "${template}/${file}" text)
    if(file MATCHES "CMakeLists.txt$")
        # The target and its files: 'gain' as a whole word of the build script.
        string(REGEX REPLACE "([( ])gain([ ).])" "\\1${NAME}\\2" text "${text}")
        string(REGEX REPLACE "([( ])gain([ ).])" "\\1${NAME}\\2" text "${text}")
    else()
        string(REPLACE "GainModule" "${class}Module" text "${text}")
        string(REPLACE "ex:Gain" "${MODULE}" text "${text}")
        string(REPLACE "ex-gain" "${slug}" text "${text}")
        string(REPLACE "5161848" "${ladspa_id}" text "${text}")
    endif()
    string(REGEX REPLACE "(^|/)gain\\." "\\1${NAME}." target "${file}")
    file(WRITE "${out}/${target}" "${text}")
endforeach()
message(STATUS "new_module: ${out}: library ${NAME}, class ${class}Module, module \"${MODULE}\", plugin ${slug} (LADSPA ID ${ladspa_id})")
