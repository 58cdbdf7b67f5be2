# What `cmake --install` puts in place beyond the targets, and the three Debian
# packages made of it, one per install component:
#   plugin     zel-ta-swdownload      the plug-in alone, in the controller's module folder
#   simulator  zel-swdownload-sim     controller-sim, the stand-ins beside it, scenarios,
#                                     man page, bash completion
#   dev        zel-swdownload-dev     interfaces and control headers, CMake package, pkg-config

include(CMakePackageConfigHelpers)

set(ZEL_PACKAGE_MAINTAINER "ZEL transition actions team <zel-swdownload@example.com>"
    CACHE STRING "Maintainer of the Debian packages: name <address>")
set(ZEL_PACKAGE_plugin zel-ta-swdownload)
set(ZEL_PACKAGE_simulator zel-swdownload-sim)
set(ZEL_PACKAGE_dev zel-swdownload-dev)
set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(generated_dir ${PROJECT_BINARY_DIR}/packaging)

# Each package carries the copyright and the changelog (gzip -9n, as Debian
# wants it) in its own documentation folder.
configure_file(${packaging_dir}/changelog.in ${generated_dir}/changelog @ONLY)
execute_process(COMMAND gzip -9nc ${generated_dir}/changelog
    OUTPUT_FILE ${generated_dir}/changelog.gz RESULT_VARIABLE gzip_result)
if(NOT gzip_result EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${generated_dir}/changelog; install gzip.")
endif()
foreach(component plugin simulator dev)
    install(FILES ${packaging_dir}/copyright ${generated_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${ZEL_PACKAGE_${component}}
        COMPONENT ${component})
endforeach()
install(FILES ${packaging_dir}/zel-ta-swdownload.lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
    RENAME ${ZEL_PACKAGE_plugin}
    COMPONENT plugin)

# The simulator on PATH: a relative symbolic link to the program in the private
# folder. The loader resolves the program's $ORIGIN through the link, so the
# program finds the stand-ins beside it and the plug-in at
# ../zel/modules/ZEL.ta_swdownload.so.
file(RELATIVE_PATH sim_link_target
    /${CMAKE_INSTALL_BINDIR} /${ZEL_INSTALL_PRIVATE_LIBDIR}/controller-sim)
file(MAKE_DIRECTORY ${generated_dir}/bin)
file(CREATE_LINK ${sim_link_target} ${generated_dir}/bin/controller-sim SYMBOLIC)
install(FILES ${generated_dir}/bin/controller-sim
    DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT simulator)

install(FILES ${packaging_dir}/controller-sim.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    RENAME controller-sim
    COMPONENT simulator)

# The man page, from the program's own --help; a cross-built program cannot
# run here, so that build has none.
find_program(HELP2MAN_PROGRAM help2man)
if(NOT CMAKE_CROSSCOMPILING)
    if(NOT HELP2MAN_PROGRAM)
        message(FATAL_ERROR "help2man writes the man page of controller-sim; install it with: "
            "apt-get install help2man")
    endif()
    set(manpage ${generated_dir}/controller-sim.1.gz)
    add_custom_command(OUTPUT ${manpage}
        COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${HELP2MAN_PROGRAM}
            -DPROGRAM=$<TARGET_FILE:controller-sim> -DINCLUDE=${packaging_dir}/controller-sim.h2m
            -DVERSION=${PROJECT_VERSION} -DBINARY_DIR=${PROJECT_BINARY_DIR} -DOUTPUT=${manpage}
            -P ${PROJECT_SOURCE_DIR}/cmake/MakeManPage.cmake
        DEPENDS controller-sim ${packaging_dir}/controller-sim.h2m
            ${PROJECT_SOURCE_DIR}/cmake/MakeManPage.cmake
        COMMENT "Writing the man page of controller-sim"
        VERBATIM)
    add_custom_target(controller_sim_manpage ALL DEPENDS ${manpage})
    install(FILES ${manpage} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT simulator)
endif()

# The development kit: find_package(ZelSwdownload CONFIG) gives vorn::interfaces,
# vorn::<stand-in> and vorn::<stand-in>_control, the names the source tree
# uses, so a consumer reads the same either way.
install(EXPORT ZelSwdownloadTargets
    NAMESPACE vorn::
    DESTINATION ${ZEL_INSTALL_CMAKEDIR}
    COMPONENT dev)
configure_package_config_file(${packaging_dir}/ZelSwdownloadConfig.cmake.in
    ${generated_dir}/ZelSwdownloadConfig.cmake
    INSTALL_DESTINATION ${ZEL_INSTALL_CMAKEDIR})
write_basic_package_version_file(${generated_dir}/ZelSwdownloadConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${generated_dir}/ZelSwdownloadConfig.cmake
        ${generated_dir}/ZelSwdownloadConfigVersion.cmake
    DESTINATION ${ZEL_INSTALL_CMAKEDIR}
    COMPONENT dev)
# The prefix is found from where the file lies, so the kit can be installed
# anywhere.
file(RELATIVE_PATH ZEL_PC_PREFIX_FROM_PCFILEDIR /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" ZEL_PC_PREFIX_FROM_PCFILEDIR "${ZEL_PC_PREFIX_FROM_PCFILEDIR}")
configure_file(${packaging_dir}/zel-swdownload-interfaces.pc.in
    ${generated_dir}/zel-swdownload-interfaces.pc @ONLY)
install(FILES ${generated_dir}/zel-swdownload-interfaces.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT dev)

# The Debian packages: one per component, stripped, their dependencies on
# system libraries found by dpkg-shlibdeps. The stand-ins' names, unversioned
# like every platform library of the controller, are not resolved to a
# package: on the controller the platform provides them, and in the simulator
# package they lie beside the program.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zel-ta-swdownload)
set(CPACK_PACKAGE_VENDOR "ZEL transition actions team")
set(CPACK_PACKAGE_CONTACT "${ZEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Stripped, without -dbgsym packages: CMake 3.25's CPack lists build-machine
# paths in their md5sums. The build tree keeps the debug information, and a
# packaged file's build id names the build-tree file it came from.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL plugin simulator dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_PLUGIN_PACKAGE_NAME ${ZEL_PACKAGE_plugin})
set(CPACK_DEBIAN_PLUGIN_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_PLUGIN_DESCRIPTION
"software-download transition action for the device controller
The transition action of the device controller that downloads and installs
the ESW firmware package at a state transition, or tells the ESW to start
its application, as the plug-in module ZEL.ta_swdownload.so in the
controller's module folder.

The plug-in links the controller's platform libraries (liblumo.so, libao.so,
librilk.so, libzel.so, libmorv.so, liblang.so), which the controller's
platform provides; this package does not contain them.")

set(CPACK_DEBIAN_SIMULATOR_PACKAGE_NAME ${ZEL_PACKAGE_simulator})
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_DEPENDS "${ZEL_PACKAGE_plugin} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_SIMULATOR_DESCRIPTION
"controller simulator for the ZEL.ta_swdownload plug-in
controller-sim loads the ZEL.ta_swdownload plug-in the way the device
controller does and runs it through its lifecycle and scenarios of state
transitions against simulated controller servers, printing every server
call, record and completion. Each built-in scenario carries expectations
and is an acceptance test of the plug-in.

The package holds stand-ins of the controller's platform libraries in a
private folder that only the simulator uses.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${ZEL_PACKAGE_dev})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "${ZEL_PACKAGE_simulator} (= ${PROJECT_VERSION}), libboost-dev (>= 1.74)")
set(CPACK_COMPONENT_DEV_DESCRIPTION
"development kit for hosts and transition actions of the device controller
The declarations of the device controller's platform interfaces, the
control headers of their stand-ins, a CMake package
(find_package(ZelSwdownload CONFIG), namespaced targets vorn::interfaces,
vorn::<library> and vorn::<library>_control) and a pkg-config file for the
interfaces (zel-swdownload-interfaces), for building a host, a test bench or
another transition action against the interfaces and the stand-ins.")
include(CPack)
