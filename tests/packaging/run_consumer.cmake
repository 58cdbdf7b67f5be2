# Configures and builds the consumer project, then runs its host on a plug-in.
#   cmake -DSOURCE=consumer -DWORK=dir -DGENERATOR=... -DCXX=... -DCONSUME=package|pkg-config|subdirectory
#         [-DPREFIX=installed-kit] [-DPLUGIN=file] [-DZEL_SOURCE_DIR=tree]
#         [-DTOOLCHAIN=file -DEMULATOR=program] [-DBUILD_TREE_ONLY=ON] -P run_consumer.cmake
# A cross build takes the toolchain file instead of CXX and runs the host
# under the emulator. The package route also installs the host with
# `cmake --install` and runs the installed one, and runs it once holding the
# plug-in's client at unload, which the loader reports (not with
# BUILD_TREE_ONLY). The pkg-config route also links a program the way a
# Makefile does, `pkg-config --libs` on the command line between other
# libraries, and checks that every stand-in is linked and the linker's
# --as-needed is in force again after them. The subdirectory route configures with the simulator's
# and the tests' dependencies made unfindable, and checks that nothing asked
# for help2man.
# The build's own compiler and generator are used, so nothing is detected anew
# that the build already knows.

function(run what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${what} failed (${result}):\n${output}")
    endif()
    message("${output}")
endfunction()

file(REMOVE_RECURSE ${WORK})
set(options -G ${GENERATOR} -DZEL_CONSUME=${CONSUME} -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if(TOOLCHAIN)
    list(APPEND options -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
else()
    list(APPEND options -DCMAKE_CXX_COMPILER=${CXX})
endif()
if(CONSUME STREQUAL "subdirectory")
    list(APPEND options -DZEL_SOURCE_DIR=${ZEL_SOURCE_DIR}
        -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON -DCMAKE_DISABLE_FIND_PACKAGE_tomlplusplus=ON
        -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
else()
    list(APPEND options -DCMAKE_PREFIX_PATH=${PREFIX})
    # pkg-config looks in the installed kit only.
    file(GLOB_RECURSE pc_files ${PREFIX}/*/zel-swdownload-interfaces.pc)
    if(NOT pc_files)
        message(FATAL_ERROR "the installed kit in ${PREFIX} has no zel-swdownload-interfaces.pc")
    endif()
    list(GET pc_files 0 pc_file)
    get_filename_component(pc_dir ${pc_file} DIRECTORY)
    set(ENV{PKG_CONFIG_PATH} ${pc_dir})
endif()

run("configuring the consumer" ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK} ${options})
run("building the consumer" ${CMAKE_COMMAND} --build ${WORK} --parallel 4)
if(CONSUME STREQUAL "subdirectory")
    file(READ ${WORK}/plugin-file.txt PLUGIN)
endif()
run("the consumer's host on ${PLUGIN}" ${EMULATOR} ${WORK}/consumer_host ${PLUGIN})
if(BUILD_TREE_ONLY)
    return()
endif()

if(CONSUME STREQUAL "subdirectory")
    file(STRINGS ${WORK}/CMakeCache.txt help2man REGEX "^HELP2MAN_PROGRAM")
    if(help2man)
        message(FATAL_ERROR "add_subdirectory without the simulator looked for help2man: ${help2man}")
    endif()
elseif(CONSUME STREQUAL "pkg-config")
    # A library after the kit's that the program does not use: under
    # --as-needed it must not be linked.
    execute_process(COMMAND pkg-config --libs zel-swdownload-platform
        OUTPUT_VARIABLE libs OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "pkg-config --libs zel-swdownload-platform failed")
    endif()
    separate_arguments(libs UNIX_COMMAND "${libs}")
    file(WRITE ${WORK}/plain.cpp "int main() { return 0; }\n")
    run("linking with pkg-config's flags" ${CXX} -o ${WORK}/plain ${WORK}/plain.cpp
        -Wl,--as-needed ${libs} -lz)
    execute_process(COMMAND readelf --dynamic ${WORK}/plain OUTPUT_VARIABLE dynamic)
    foreach(standin lumo ao rilk zel morv lang)
        if(NOT dynamic MATCHES "\\[lib${standin}\\.so\\]")
            message(FATAL_ERROR "a program linked with `pkg-config --libs zel-swdownload-platform` "
                "does not need lib${standin}.so, so the plug-in would not find it:\n${dynamic}")
        endif()
    endforeach()
    if(dynamic MATCHES "libz\\.so")
        message(FATAL_ERROR "a library linked after `pkg-config --libs zel-swdownload-platform` "
            "is needed although nothing uses it: the file leaves --no-as-needed in force:\n${dynamic}")
    endif()
elseif(CONSUME STREQUAL "package")
    run("installing the consumer's host" ${CMAKE_COMMAND} --install ${WORK} --prefix ${WORK}/installed)
    run("the installed host on ${PLUGIN}" ${WORK}/installed/bin/consumer_host ${PLUGIN})
    execute_process(COMMAND ${WORK}/installed/bin/consumer_host ${PLUGIN} --keep-client
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
    if(NOT result EQUAL 0 OR NOT errors MATCHES "still holds objects of it: [^\n]*SwDownloadActionClient")
        message(FATAL_ERROR "a host that holds the plug-in's client at unload should be told so "
            "and exit normally; it exited with ${result}:\n${output}${errors}")
    endif()
    message("${errors}")
endif()
