# The installed simulator beyond its targets: the link on PATH, the bash
# completion, the acceptance suite and the man page.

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

# The acceptance suite of the source tree, for an integrator's CI job to run
# against a build of the plug-in and to measure against the fault builds.
file(GLOB acceptance_suite CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/scenarios/*.toml)
install(FILES ${acceptance_suite}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/zel-swdownload/acceptance COMPONENT simulator)

install(FILES ${packaging_dir}/controller-sim.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    RENAME controller-sim
    COMPONENT simulator)

# The man page, from the program's own --help, run in the installed layout
# (a cross-built program under the build's emulator), so that the page is the
# same whatever the build tree.
find_program(HELP2MAN_PROGRAM help2man)
if(NOT HELP2MAN_PROGRAM)
    message(FATAL_ERROR "help2man writes the man page of controller-sim; install it with: "
        "apt-get install help2man")
endif()
set(manpage ${generated_dir}/controller-sim.1.gz)
set(standin_files)
foreach(standin lumo ao rilk zel morv lang)
    list(APPEND standin_files $<TARGET_FILE:vorn_${standin}>)
endforeach()
list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
add_custom_command(OUTPUT ${manpage}
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${ZEL_SOURCE_DATE_EPOCH}
        ${CMAKE_COMMAND} -DHELP2MAN=${HELP2MAN_PROGRAM}
        -DPROGRAM=$<TARGET_FILE:controller-sim> -DPLUGIN=$<TARGET_FILE:zel_ta_swdownload>
        "-DSTANDINS=${standin_files}" "-DEMULATOR=${emulator}"
        -DPRIVATE_LIBDIR=${ZEL_INSTALL_PRIVATE_LIBDIR}
        -DBINDIR=${CMAKE_INSTALL_BINDIR} -DSTAGE=${generated_dir}/manpage-stage
        -DINCLUDE=${packaging_dir}/controller-sim.h2m -DVERSION=${PROJECT_VERSION}
        -DBINARY_DIR=${PROJECT_BINARY_DIR} -DOUTPUT=${manpage}
        -P ${PROJECT_SOURCE_DIR}/cmake/MakeManPage.cmake
    DEPENDS controller-sim zel_ta_swdownload ${standin_files} ${packaging_dir}/controller-sim.h2m
        ${PROJECT_SOURCE_DIR}/cmake/MakeManPage.cmake
    COMMENT "Writing the man page of controller-sim"
    VERBATIM)
add_custom_target(controller_sim_manpage ALL DEPENDS ${manpage})
install(FILES ${manpage} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT simulator)
