# What `cmake --install` puts in place beyond the targets, and the Debian
# packages made of it, one per install component, each with a debug-symbols
# package where it holds binaries:
#   plugin     zel-ta-swdownload        the plug-in alone, in the controller's module folder
#   standins   zel-swdownload-standins  the platform stand-ins, in their private folder
#   simulator  zel-swdownload-sim       controller-sim, scenarios, the acceptance suite,
#                                       man page, bash completion, README
#   faults     zel-ta-swdownload-faults the plug-in's fault builds, beside controller-sim,
#                                       for measuring a suite's strength (only in a build
#                                       with the tests, which make them)
#   dev        zel-swdownload-dev       interfaces and control headers, CMake package,
#                                       pkg-config files, the integrator's guide
# The packages are made the same way for every target architecture: the
# architecture and the multiarch folders come from the toolchain.

include(CMakePackageConfigHelpers)
include(${CMAKE_CURRENT_LIST_DIR}/ReleaseVersion.cmake)

set(ZEL_PACKAGE_MAINTAINER "ZEL transition actions team <zel-swdownload@example.com>"
    CACHE STRING "Maintainer of the Debian packages: name <address>")
# The project's own site, named in every package.
set(ZEL_HOMEPAGE https://zel-swdownload.example.org)
# The Debian source package all binary packages are made from.
set(ZEL_SOURCE_PACKAGE zel-ta-swdownload)
# Outside a git checkout (a source archive), the time of every packaged file.
set(ZEL_RELEASE_DATE "Wed, 23 Dec 2026 10:00:00 +0000")
set(ZEL_DEB_REVISION 1)
set(ZEL_PACKAGE_plugin zel-ta-swdownload)
set(ZEL_PACKAGE_standins zel-swdownload-standins)
set(ZEL_PACKAGE_simulator zel-swdownload-sim)
set(ZEL_PACKAGE_dev zel-swdownload-dev)
set(ZEL_PACKAGE_faults zel-ta-swdownload-faults)
set(ZEL_COMPONENTS plugin standins dev)
if(ZEL_BUILD_SIMULATOR)
    list(INSERT ZEL_COMPONENTS 2 simulator)
endif()
# tests/faults makes the fault builds and installs them.
if(ZEL_BUILD_TESTS)
    list(APPEND ZEL_COMPONENTS faults)
endif()
set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(generated_dir ${PROJECT_BINARY_DIR}/packaging)

# Installed directories are 0755 whatever the umask of whoever installs or
# packages; files take install()'s own 0644 and 0755.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The version, the commit and every time stamp in the packages (SOURCE_DATE_EPOCH
# when the caller sets it, else the last commit's), so two checkouts of one
# commit give the same bytes. A new commit configures the build again.
zel_read_release(${PROJECT_SOURCE_DIR} "${ZEL_RELEASE_DATE}" ${PROJECT_VERSION})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZEL_GIT_STATE_FILES})
set(ZEL_DEB_VERSION ${ZEL_UPSTREAM_VERSION}-${ZEL_DEB_REVISION})
execute_process(COMMAND date --utc --rfc-email --date=@${ZEL_SOURCE_DATE_EPOCH}
    OUTPUT_VARIABLE ZEL_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE date_result)
if(NOT date_result EQUAL 0)
    message(FATAL_ERROR "date cannot write the time ${ZEL_SOURCE_DATE_EPOCH} for the Debian "
        "changelog; GNU date (coreutils) is needed.")
endif()
string(SUBSTRING "${ZEL_COMMIT}" 0 12 short_commit)
if(ZEL_UPSTREAM_VERSION STREQUAL PROJECT_VERSION)
    set(ZEL_CHANGELOG_ENTRY "Release ${PROJECT_VERSION}.")
elseif(ZEL_DESCRIBE MATCHES "^(v[^-]+)-([0-9]+)-")
    string(CONCAT ZEL_CHANGELOG_ENTRY "Build of commit ${short_commit}, ${CMAKE_MATCH_2} "
        "commits after the release\n    ${CMAKE_MATCH_1}; CHANGELOG.md (changelog.gz) says "
        "what changed since.")
else()
    string(CONCAT ZEL_CHANGELOG_ENTRY "Build of commit ${short_commit}, with no release tag in "
        "its history;\n    CHANGELOG.md (changelog.gz) says what changed.")
endif()
message(STATUS "Debian packages: version ${ZEL_DEB_VERSION}, time ${ZEL_SOURCE_DATE_EPOCH}")

# Documentation is installed gzipped (gzip -9n: no name, no time stamp), as
# Debian's packages have it.
function(zel_gzipped_copy source output)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    execute_process(COMMAND gzip -9nc ${source} OUTPUT_FILE ${output} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "gzip could not compress ${source} into ${output}; install gzip.")
    endif()
endfunction()

# Each package carries the copyright, the upstream changelog and the Debian
# changelog in its own documentation folder; the simulator adds the README
# that its man page points to (the scenario reference is installed with the
# program, uncompressed, since the help and the man page name it), the kit the
# integrator's guide.
configure_file(${packaging_dir}/changelog.Debian.in ${generated_dir}/changelog.Debian @ONLY)
zel_gzipped_copy(${generated_dir}/changelog.Debian ${generated_dir}/changelog.Debian.gz)
zel_gzipped_copy(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${generated_dir}/changelog.gz)
foreach(component IN LISTS ZEL_COMPONENTS)
    install(FILES ${packaging_dir}/copyright ${generated_dir}/changelog.gz
            ${generated_dir}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${ZEL_PACKAGE_${component}}
        COMPONENT ${component})
    install(FILES ${packaging_dir}/${ZEL_PACKAGE_${component}}.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME ${ZEL_PACKAGE_${component}}
        COMPONENT ${component})
endforeach()
if(ZEL_BUILD_SIMULATOR)
    zel_gzipped_copy(${PROJECT_SOURCE_DIR}/README.md ${generated_dir}/README.md.gz)
    install(FILES ${generated_dir}/README.md.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${ZEL_PACKAGE_simulator} COMPONENT simulator)
endif()
zel_gzipped_copy(${PROJECT_SOURCE_DIR}/docs/INTEGRATING.md ${generated_dir}/INTEGRATING.md.gz)
install(FILES ${generated_dir}/INTEGRATING.md.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${ZEL_PACKAGE_dev} COMPONENT dev)

if(ZEL_BUILD_SIMULATOR)
    include(${CMAKE_CURRENT_LIST_DIR}/SimulatorInstall.cmake)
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
    INSTALL_DESTINATION ${ZEL_INSTALL_CMAKEDIR}
    PATH_VARS ZEL_INSTALL_PRIVATE_LIBDIR ZEL_INSTALL_MODULEDIR)
write_basic_package_version_file(${generated_dir}/ZelSwdownloadConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${generated_dir}/ZelSwdownloadConfig.cmake
        ${generated_dir}/ZelSwdownloadConfigVersion.cmake
    DESTINATION ${ZEL_INSTALL_CMAKEDIR}
    COMPONENT dev)
# The prefix is found from where the file lies, so the kit can be installed
# anywhere. The interfaces are headers only; the platform file links every
# stand-in from its private folder, with that folder as the host's run path.
file(RELATIVE_PATH ZEL_PC_PREFIX_FROM_PCFILEDIR /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" ZEL_PC_PREFIX_FROM_PCFILEDIR "${ZEL_PC_PREFIX_FROM_PCFILEDIR}")
foreach(pc zel-swdownload-interfaces zel-swdownload-platform)
    configure_file(${packaging_dir}/${pc}.pc.in ${generated_dir}/${pc}.pc @ONLY)
    install(FILES ${generated_dir}/${pc}.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT dev)
endforeach()

# A project that takes this tree with add_subdirectory packages itself.
if(PROJECT_IS_TOP_LEVEL)
    include(${CMAKE_CURRENT_LIST_DIR}/DebianPackages.cmake)
endif()
