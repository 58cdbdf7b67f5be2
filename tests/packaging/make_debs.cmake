# Makes the Debian packages of a build into an empty folder, as an integrator
# runs `cpack -G DEB`.
#   cmake -DCPACK=... -DCONFIG=.../CPackConfig.cmake -DDEBS=dir -P make_debs.cmake
file(REMOVE_RECURSE ${DEBS})
unset(ENV{DESTDIR})
execute_process(COMMAND ${CPACK} -G DEB --config ${CONFIG} -B ${DEBS}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
message("${output}")
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cpack -G DEB failed (${result})")
endif()
