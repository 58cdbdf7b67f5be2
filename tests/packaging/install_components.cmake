# Installs the given components of a build into an empty prefix, each with
# `cmake --install --component`, the way an integrator takes a part.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DCOMPONENTS=a|b -P install_components.cmake
string(REPLACE "|" ";" COMPONENTS "${COMPONENTS}")
file(REMOVE_RECURSE ${PREFIX})
foreach(component IN LISTS COMPONENTS)
    execute_process(
        COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --component ${component} --prefix ${PREFIX}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "cmake --install --component ${component} failed:\n${output}")
    endif()
    if(NOT output MATCHES "Installing: ")
        message(FATAL_ERROR "cmake --install --component ${component} installed nothing:\n${output}")
    endif()
endforeach()
