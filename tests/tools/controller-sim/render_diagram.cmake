# Renders a run as a sequence diagram and checks that PlantUML drew it:
#   cmake -DPROGRAM=... "-DARGS=a|b" -DPLANTUML=... -DWORK=dir -P render_diagram.cmake
# The SVG must exist, be more than a stub, and name every participant.
string(REPLACE "|" ";" args "${ARGS}")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${PROGRAM} ${args} --format plantuml
    RESULT_VARIABLE exit_code OUTPUT_FILE ${WORK}/run.puml ERROR_VARIABLE err TIMEOUT 60)
if(NOT exit_code STREQUAL "0")
    message(FATAL_ERROR "the run ended with exit ${exit_code}:\n${err}")
endif()
# Headless, so that no display is needed; the limit fits a long run.
set(ENV{PLANTUML_LIMIT_SIZE} 16384)
execute_process(COMMAND ${PLANTUML} -Djava.awt.headless=true -tsvg -failfast2 ${WORK}/run.puml
    RESULT_VARIABLE render_code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
if(NOT render_code STREQUAL "0" OR NOT EXISTS ${WORK}/run.svg)
    message(FATAL_ERROR "plantuml did not render ${WORK}/run.puml (exit ${render_code}):\n${out}${err}")
endif()
file(READ ${WORK}/run.svg svg)
string(LENGTH "${svg}" size)
if(size LESS 10000)
    message(FATAL_ERROR "${WORK}/run.svg holds only ${size} bytes:\n${svg}")
endif()
foreach(expected "transition-action server" "ZEL.ta_swdownload" "action's worker"
        "configuration" "boot-and-update" "software-download" "step 1: transition 2"
        "onDone\\(\\): completion of step 1" "installFile\\(" "result: passed")
    if(NOT svg MATCHES "${expected}")
        message(FATAL_ERROR "${WORK}/run.svg does not show '${expected}'")
    endif()
endforeach()
