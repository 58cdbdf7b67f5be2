# Runs a program and checks its exit code and what it printed:
#   cmake -DPROGRAM=... "-DARGS=a|b" -DEXPECT_EXIT=N [-DEXPECT_OUTPUT=regex]
#         [-DREJECT_OUTPUT=regex] [-DEMULATOR=runner|arg] -P check_run.cmake
# EMULATOR runs a cross-built program (empty in a native build).
string(REPLACE "|" ";" args "${ARGS}")
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(COMMAND ${emulator} ${PROGRAM} ${args}
    RESULT_VARIABLE exit_code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
set(all "${out}${err}")
if(NOT exit_code STREQUAL EXPECT_EXIT)
    message(FATAL_ERROR "expected exit ${EXPECT_EXIT}, got ${exit_code}; output:\n${all}")
endif()
if(DEFINED EXPECT_OUTPUT AND NOT all MATCHES "${EXPECT_OUTPUT}")
    message(FATAL_ERROR "the output does not match '${EXPECT_OUTPUT}':\n${all}")
endif()
if(DEFINED REJECT_OUTPUT AND all MATCHES "${REJECT_OUTPUT}")
    message(FATAL_ERROR "the output matches '${REJECT_OUTPUT}', which it must not:\n${all}")
endif()
