# The Debian packages: one per install component, stripped, their dependencies
# on system libraries found by dpkg-shlibdeps, for the target's architecture.
# The stand-ins' names, unversioned like every platform library of the
# controller, are not resolved to a package: on the controller the platform
# provides them, and the simulator and the kit depend on the stand-ins'
# package of their own version.
#
# CPack makes the packages; FinishDebianPackages.cmake, run by cpack after it,
# makes every file's mode independent of the builder's umask, strips what
# CPack's strip leaves, and adds what CMake 3.25's CPack cannot write: the
# Multi-Arch field, and a -dbgsym package per package with binaries.

# The Debian architecture of the target, from its multiarch triplet.
execute_process(
    COMMAND dpkg-architecture --host-type ${CMAKE_LIBRARY_ARCHITECTURE} --query DEB_HOST_ARCH
    OUTPUT_VARIABLE ZEL_DEB_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE arch_result ERROR_QUIET)
if(NOT arch_result EQUAL 0 OR NOT ZEL_DEB_ARCHITECTURE)
    message(FATAL_ERROR "dpkg-architecture cannot name the Debian architecture of the target "
        "'${CMAKE_LIBRARY_ARCHITECTURE}'; install dpkg-dev, and set CMAKE_LIBRARY_ARCHITECTURE "
        "in the toolchain file of a cross build.")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ZEL_SOURCE_PACKAGE})
set(CPACK_PACKAGE_VERSION ${ZEL_UPSTREAM_VERSION})
set(CPACK_PACKAGE_VENDOR "ZEL transition actions team")
set(CPACK_PACKAGE_CONTACT "${ZEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${ZEL_COMPONENTS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${ZEL_UPSTREAM_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ZEL_DEB_REVISION})
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ZEL_DEB_ARCHITECTURE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE ${ZEL_SOURCE_PACKAGE})
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${ZEL_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The simulator's stand-ins are another package's: dpkg-shlibdeps finds them in
# the build tree, and the simulator depends on their package by name.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_PROJECT_CONFIG_FILE ${generated_dir}/CPackProjectConfig.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/FinishDebianPackages.cmake)
configure_file(${packaging_dir}/CPackProjectConfig.cmake.in ${CPACK_PROJECT_CONFIG_FILE} @ONLY)

# Read by FinishDebianPackages.cmake: the Multi-Arch field of each package
# (same: installable beside the same package of another architecture;
# foreign: one architecture at a time, and it serves packages of any), and
# for each package with binaries the build-tree files (with their debug
# information) whose stripped copies it holds.
set(CPACK_ZEL_MULTIARCH_SAME
    ${ZEL_PACKAGE_plugin} ${ZEL_PACKAGE_standins} ${ZEL_PACKAGE_dev} ${ZEL_PACKAGE_faults})
set(CPACK_ZEL_MULTIARCH_FOREIGN ${ZEL_PACKAGE_simulator})
set(CPACK_ZEL_DEBUG_FILES ${generated_dir}/debug-files.cmake)
set(CPACK_ZEL_OBJCOPY ${CMAKE_OBJCOPY})
set(CPACK_ZEL_READELF ${CMAKE_READELF})
set(CPACK_ZEL_SOURCE_DATE_EPOCH ${ZEL_SOURCE_DATE_EPOCH})
set(CPACK_ZEL_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_ZEL_COMMIT "${ZEL_COMMIT}")
set(CPACK_ZEL_UPSTREAM_VERSION ${ZEL_UPSTREAM_VERSION})
set(CPACK_ZEL_PROJECT_VERSION ${PROJECT_VERSION})
set(CPACK_ZEL_RELEASE_DATE ${ZEL_RELEASE_DATE})
set(standin_binaries)
foreach(standin lumo ao rilk zel morv lang)
    list(APPEND standin_binaries $<TARGET_FILE:vorn_${standin}>)
endforeach()
list(JOIN standin_binaries " " standin_binaries)
set(debug_files "set(ZEL_DEBUG_${ZEL_PACKAGE_plugin} $<TARGET_FILE:zel_ta_swdownload>)\n")
string(APPEND debug_files "set(ZEL_DEBUG_${ZEL_PACKAGE_standins} ${standin_binaries})\n")
if(ZEL_BUILD_SIMULATOR)
    string(APPEND debug_files
        "set(ZEL_DEBUG_${ZEL_PACKAGE_simulator} $<TARGET_FILE:controller-sim>)\n")
endif()
# The fault builds are made in tests/faults, which is read after this file:
# their files are named once the whole top directory has been read.
function(zel_write_debug_files content)
    get_property(fault_files GLOBAL PROPERTY ZEL_FAULT_BUILD_FILES)
    if(fault_files)
        list(JOIN fault_files " " fault_files)
        string(APPEND content "set(ZEL_DEBUG_${ZEL_PACKAGE_faults} ${fault_files})\n")
    endif()
    file(GENERATE OUTPUT ${CPACK_ZEL_DEBUG_FILES} CONTENT "${content}")
endfunction()
cmake_language(DEFER CALL zel_write_debug_files "${debug_files}")

set(CPACK_DEBIAN_PLUGIN_PACKAGE_NAME ${ZEL_PACKAGE_plugin})
set(CPACK_DEBIAN_PLUGIN_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_PLUGIN_DESCRIPTION
"software-download transition action plug-in for the device controller
The transition action of the device controller that downloads and installs
the ESW firmware package at a state transition, or tells the ESW to start
its application, as the plug-in module ZEL.ta_swdownload.so in the
controller's module folder.

The plug-in links the controller's platform libraries (liblumo.so, libao.so,
librilk.so, libzel.so, libmorv.so, liblang.so), which the controller's
platform provides; this package does not contain them.")

set(CPACK_DEBIAN_STANDINS_PACKAGE_NAME ${ZEL_PACKAGE_standins})
set(CPACK_DEBIAN_STANDINS_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_STANDINS_DESCRIPTION
"stand-ins of the device controller's platform libraries
Small, working stand-ins of the controller's platform libraries (liblumo.so,
libao.so, librilk.so, libzel.so, libmorv.so, liblang.so) that the
ZEL.ta_swdownload plug-in links, in a private folder that only the
controller simulator and hosts built with the development kit use: a module
loader, an active object, trace and service-diagnostic records and the
connectors to the controller's servers.")

set(CPACK_DEBIAN_SIMULATOR_PACKAGE_NAME ${ZEL_PACKAGE_simulator})
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_DEPENDS
    "${ZEL_PACKAGE_plugin} (= ${ZEL_DEB_VERSION}), ${ZEL_PACKAGE_standins} (= ${ZEL_DEB_VERSION})")
set(CPACK_COMPONENT_SIMULATOR_DESCRIPTION
"controller simulator for the ZEL.ta_swdownload plug-in
controller-sim loads the ZEL.ta_swdownload plug-in the way the device
controller does and runs it through its lifecycle and scenarios of state
transitions against simulated controller servers, printing every server
call, record and completion. Each built-in scenario carries expectations
and is an acceptance test of the plug-in; suites of scenarios write JUnit
reports for CI.")

set(CPACK_DEBIAN_FAULTS_PACKAGE_NAME ${ZEL_PACKAGE_faults})
set(CPACK_DEBIAN_FAULTS_PACKAGE_SECTION devel)
# The fault builds are of no use without the simulator that measures with
# them; it is Multi-Arch: foreign, so the fault builds of each architecture
# install beside the one simulator.
set(CPACK_DEBIAN_FAULTS_PACKAGE_DEPENDS "${ZEL_PACKAGE_simulator} (= ${ZEL_DEB_VERSION})")
set(CPACK_COMPONENT_FAULTS_DESCRIPTION
"fault builds of the ZEL.ta_swdownload plug-in, for measuring suites
Builds of the ZEL.ta_swdownload plug-in that each carry one deliberate
fault (a flag left set, a server call skipped, a record with the wrong
number, a completion missing or posted twice), with their list, in the
simulator's folder, where controller-sim --strength finds them: it runs a
suite of scenarios against each and says which faults the suite would let
through. The acceptance suite of the simulator package catches them all.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${ZEL_PACKAGE_dev})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "${ZEL_PACKAGE_standins} (= ${ZEL_DEB_VERSION}), libboost-dev (>= 1.74) | libboost1.74-dev")
set(CPACK_DEBIAN_DEV_PACKAGE_RECOMMENDS "${ZEL_PACKAGE_plugin} (= ${ZEL_DEB_VERSION})")
if(ZEL_BUILD_SIMULATOR)
    set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS ${ZEL_PACKAGE_simulator})
endif()
set(CPACK_COMPONENT_DEV_DESCRIPTION
"development kit for hosts of the ZEL.ta_swdownload plug-in
The declarations of the device controller's platform interfaces, the
control headers of their stand-ins, a CMake package
(find_package(ZelSwdownload CONFIG), namespaced targets vorn::interfaces,
vorn::<library>, vorn::<library>_control and vorn::platform), pkg-config
files (zel-swdownload-interfaces, zel-swdownload-platform) and the
integrator's guide, for building a host, a test bench or another transition
action against the interfaces and the stand-ins.")
include(CPack)
