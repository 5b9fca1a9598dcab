# SPDX-License-Identifier: MIT
# Runs nqhost once and checks what it did. Variables:
#   ARGS_FILE  the arguments, one per line, where <ESC>, <BEL>, <DEL>, <CSI1> (the C1
#              code U+009B in UTF-8) and <FF> (a byte never in UTF-8) stand for those
#              bytes                            EXIT    the expected exit status
#   NQHOST     the program; EMULATOR runs it where set (Wine)
#   STDOUT     a file standard output must equal (carriage returns ignored), optional;
#              LIBRARY_DIRS ("DIR|NAME|..."): each DIR in it reads NAME, and the
#              LIBRARY_SUFFIX of a library there <suffix>, so that the paths of the
#              libraries are the same in the expected file on every target
#   STDOUT_MATCHES  a regular expression standard output must match, optional
#   STDERR     a regular expression for standard error, which must then be one line
#   QUIET      standard error must be empty
#   ABSENT     a file that must not exist afterwards, nor any partial file beside it
#   ISOLATED   a directory made empty for the run: its working directory and (natively)
#              its temporary directory, with core files allowed where the shell can; it
#              must be empty afterwards (no core file, no temporary file left)
#   NO_PROGRESS  standard error (not a terminal here) must hold no carriage return but
#              those that end a line on Windows

# A path taken literally in a glob pattern, whatever '[', '*' or '?' it holds.
function(literal_glob path out)
    string(REPLACE "[" "[[]" path "${path}")
    string(REPLACE "*" "[*]" path "${path}")
    string(REPLACE "?" "[?]" path "${path}")
    set(${out} "${path}" PARENT_SCOPE)
endfunction()

file(STRINGS ${ARGS_FILE} arguments)
list(TRANSFORM arguments REPLACE "^<empty>$" "")
string(ASCII 27 esc)
string(ASCII 7 bel)
string(ASCII 127 del)
string(ASCII 194 155 csi1)
string(ASCII 255 ff)
foreach(token IN ITEMS esc bel del csi1 ff)
    string(TOUPPER ${token} name)
    list(TRANSFORM arguments REPLACE "<${name}>" "${${token}}")
endforeach()
if(ABSENT)
    file(REMOVE ${ABSENT})
endif()
set(run_in "")
set(launcher "")
if(ISOLATED)
    file(REMOVE_RECURSE ${ISOLATED})
    file(MAKE_DIRECTORY ${ISOLATED})
    set(run_in WORKING_DIRECTORY ${ISOLATED})
    # Wine takes its temporary directory from its prefix, not from the environment,
    # and a changed TMPDIR would start a Wine server of its own.
    if(NOT EMULATOR)
        set(ENV{TMPDIR} ${ISOLATED})
        set(launcher sh -c "ulimit -c unlimited 2>/dev/null || true && exec \"$@\"" sh)
    endif()
endif()
execute_process(COMMAND ${launcher} ${EMULATOR} ${NQHOST} ${arguments} ${run_in}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NO_PROGRESS)
    if(err MATCHES "\r([^\n]|$)")
        message(FATAL_ERROR "progress written to standard error, which is no terminal:\n${err}")
    endif()
endif()
string(REPLACE "\r" "" out "${out}")
string(REPLACE "\r" "" err "${err}")
if(NOT status EQUAL EXIT)
    message(FATAL_ERROR "exit status ${status}, expected ${EXIT}\nstdout:\n${out}\nstderr:\n${err}")
endif()
if(STDOUT)
    string(REPLACE "|" ";" directories "${LIBRARY_DIRS}")
    string(REPLACE "." "[.]" suffix_pattern "${LIBRARY_SUFFIX}")
    while(directories)
        list(POP_FRONT directories directory name)
        string(REPLACE "${directory}/" "${name}/" out "${out}")
        string(REGEX REPLACE "(${name}/[A-Za-z0-9_]+)${suffix_pattern}" "\\1<suffix>" out "${out}")
    endwhile()
    file(READ ${STDOUT} expected)
    if(NOT out STREQUAL expected)
        file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/actual_output.txt "${out}")
        message(FATAL_ERROR "standard output differs from ${STDOUT}:\n${out}")
    endif()
endif()
if(STDOUT_MATCHES AND NOT out MATCHES "${STDOUT_MATCHES}")
    message(FATAL_ERROR "standard output does not match '${STDOUT_MATCHES}':\n${out}")
endif()
if(STDERR)
    if(NOT err MATCHES "${STDERR}")
        message(FATAL_ERROR "standard error does not match '${STDERR}':\n${err}")
    endif()
    string(REGEX MATCHALL "\n" lines "${err}")
    list(LENGTH lines count)
    if(NOT count EQUAL 1)
        message(FATAL_ERROR "standard error is not one line:\n${err}")
    endif()
endif()
if(QUIET AND NOT err STREQUAL "")
    message(FATAL_ERROR "standard error is not empty:\n${err}")
endif()
if(ABSENT)
    get_filename_component(directory ${ABSENT} DIRECTORY)
    get_filename_component(name ${ABSENT} NAME)
    literal_glob("${directory}/${name}" pattern)
    file(GLOB partial "${pattern}.partial-*")
    if(EXISTS ${ABSENT} OR partial)
        message(FATAL_ERROR "a failed command left ${ABSENT} ${partial}")
    endif()
endif()
if(ISOLATED)
    literal_glob("${ISOLATED}" pattern)
    file(GLOB left LIST_DIRECTORIES true "${pattern}/*")
    if(left)
        message(FATAL_ERROR "the run left files behind: ${left}")
    endif()
endif()
