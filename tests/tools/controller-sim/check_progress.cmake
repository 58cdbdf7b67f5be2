# Runs a slow install under script(1), with stdout to a file and stderr on a
# terminal of COLUMNS columns and TERM, and checks the progress line there:
#   cmake -DPROGRAM=... -DPLUGIN=... -DSCENARIO=... -DCOLUMNS=40 -DTERM=xterm
#         -DWORK=dir [-DEXPECT=regex] -P check_progress.cmake
# Every drawing of the line fits in COLUMNS - 1 columns; TERM=dumb gets no
# control sequence; the log on stdout holds no part of the line.
find_program(SCRIPT_PROGRAM script REQUIRED)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(command "stty cols ${COLUMNS} && TERM=${TERM} '${PROGRAM}' --plugin '${PLUGIN}' --scenario '${SCENARIO}' > '${WORK}/log.txt'")
execute_process(COMMAND ${SCRIPT_PROGRAM} -qec "${command}" ${WORK}/terminal.txt
    RESULT_VARIABLE exit_code OUTPUT_QUIET ERROR_VARIABLE err TIMEOUT 60)
file(READ ${WORK}/log.txt log)
if(NOT exit_code STREQUAL "0")
    message(FATAL_ERROR "the run under script ended with exit ${exit_code}:\n${err}${log}")
endif()
if(log MATCHES "installing swdl")
    message(FATAL_ERROR "the progress line went into the log on stdout:\n${log}")
endif()
file(READ ${WORK}/terminal.txt terminal)
# script(1) adds a first and a last line of its own.
string(REGEX REPLACE "^Script started[^\n]*\n" "" terminal "${terminal}")
string(REGEX REPLACE "\nScript done[^\n]*\n?$" "" terminal "${terminal}")
if(NOT terminal MATCHES "installing swdl\\.kpg +[0-9]+%")
    message(FATAL_ERROR "no progress line on the terminal:\n${terminal}")
endif()
if(DEFINED EXPECT AND NOT terminal MATCHES "${EXPECT}")
    message(FATAL_ERROR "the progress line does not show '${EXPECT}':\n${terminal}")
endif()
string(ASCII 27 escape)
if(TERM STREQUAL "dumb")
    string(FIND "${terminal}" "${escape}" at)
    if(NOT at EQUAL -1)
        message(FATAL_ERROR "TERM=dumb, but the terminal got a control sequence:\n${terminal}")
    endif()
endif()
string(REPLACE "${escape}[K" "" drawn "${terminal}")
string(REPLACE "\r" "\n" drawn "${drawn}")
string(REPLACE "\n" ";" pieces "${drawn}")
math(EXPR room "${COLUMNS} - 1")
foreach(piece IN LISTS pieces)
    string(LENGTH "${piece}" length)
    if(length GREATER room)
        message(FATAL_ERROR "a drawing of the progress line takes ${length} columns, more than "
            "the ${room} that fit in ${COLUMNS} without wrapping: '${piece}'")
    endif()
endforeach()
