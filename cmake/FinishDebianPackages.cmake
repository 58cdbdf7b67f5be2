# Run by cpack after it made the Debian packages (CPACK_POST_BUILD_SCRIPTS):
# - gives each package named in CPACK_ZEL_MULTIARCH_SAME the field
#   "Multi-Arch: same", so that its amd64 and arm64 builds install side by side;
# - makes a -dbgsym package beside each package that holds binaries, as Debian
#   does: the debug information of each stripped file, kept by objcopy from the
#   build tree's file, as /usr/lib/debug/.build-id/<xx>/<rest>.debug, found by
#   the build id a core file or `controller-sim --version` names.
# Packages are rebuilt with dpkg-deb, owned by root, with the time stamps
# clamped to SOURCE_DATE_EPOCH, so the same sources give the same bytes.

include(${CPACK_ZEL_DEBUG_FILES})
set(ENV{SOURCE_DATE_EPOCH} ${CPACK_ZEL_SOURCE_DATE_EPOCH})

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        list(JOIN ARGN " " command)
        message(FATAL_ERROR "'${command}' failed (${result}):\n${output}")
    endif()
endfunction()

function(field deb name out)
    execute_process(COMMAND dpkg-deb --field ${deb} ${name} OUTPUT_VARIABLE value
        OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "dpkg-deb cannot read the field ${name} of ${deb}")
    endif()
    set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(build_package root deb)
    run(dpkg-deb --root-owner-group -Zxz --build ${root} ${deb})
endfunction()

function(add_multiarch_same deb work)
    set(root ${work}/multiarch)
    file(REMOVE_RECURSE ${root})
    file(MAKE_DIRECTORY ${work})
    run(dpkg-deb --raw-extract ${deb} ${root})
    file(READ ${root}/DEBIAN/control control)
    string(REGEX REPLACE "(^|\n)(Architecture: [^\n]*\n)" "\\1\\2Multi-Arch: same\n" control
        "${control}")
    file(WRITE ${root}/DEBIAN/control "${control}")
    build_package(${root} ${deb})
    file(REMOVE_RECURSE ${root})
endfunction()

function(build_id file out)
    execute_process(COMMAND ${CPACK_ZEL_READELF} --notes ${file} OUTPUT_VARIABLE notes
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0 OR NOT notes MATCHES "Build ID: ([0-9a-f]+)")
        message(FATAL_ERROR "${file} has no GNU build id, so its debug information cannot "
            "be found by it; link with --build-id (the compiler's default on Debian).")
    endif()
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

function(make_dbgsym deb package work)
    field(${deb} Version version)
    field(${deb} Architecture architecture)
    field(${deb} Maintainer maintainer)
    set(root ${work}/dbgsym)
    file(REMOVE_RECURSE ${root})
    set(ids)
    set(md5sums "")
    set(size 0)
    foreach(file IN LISTS ZEL_DEBUG_${package})
        build_id(${file} id)
        string(SUBSTRING ${id} 0 2 head)
        string(SUBSTRING ${id} 2 -1 rest)
        set(relative usr/lib/debug/.build-id/${head}/${rest}.debug)
        file(MAKE_DIRECTORY ${root}/usr/lib/debug/.build-id/${head})
        run(${CPACK_ZEL_OBJCOPY} --only-keep-debug --compress-debug-sections ${file}
            ${root}/${relative})
        file(CHMOD ${root}/${relative} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
        file(MD5 ${root}/${relative} md5)
        string(APPEND md5sums "${md5}  ${relative}\n")
        file(SIZE ${root}/${relative} bytes)
        math(EXPR size "${size} + (${bytes} + 1023) / 1024")
        list(APPEND ids ${id})
    endforeach()
    file(MAKE_DIRECTORY ${root}/usr/share/doc ${root}/DEBIAN)
    file(CREATE_LINK ${package} ${root}/usr/share/doc/${package}-dbgsym SYMBOLIC)
    list(SORT ids)
    list(JOIN ids " " ids)
    set(multiarch "")
    if(package IN_LIST CPACK_ZEL_MULTIARCH_SAME)
        set(multiarch "Multi-Arch: same\n")
    endif()
    file(WRITE ${root}/DEBIAN/control
        "Package: ${package}-dbgsym\n"
        "Version: ${version}\n"
        "Auto-Built-Package: debug-symbols\n"
        "Architecture: ${architecture}\n"
        "${multiarch}"
        "Maintainer: ${maintainer}\n"
        "Installed-Size: ${size}\n"
        "Depends: ${package} (= ${version})\n"
        "Section: debug\n"
        "Priority: optional\n"
        "Description: debug symbols for ${package}\n"
        "Build-Ids: ${ids}\n")
    file(WRITE ${root}/DEBIAN/md5sums "${md5sums}")
    # Where cpack puts its packages: they are copied there after this script.
    build_package(${root}
        ${CPACK_PACKAGE_DIRECTORY}/${package}-dbgsym_${version}_${architecture}.deb)
    file(REMOVE_RECURSE ${root})
endfunction()

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    field(${deb} Package package)
    set(work ${CPACK_TOPLEVEL_DIRECTORY}/finish-${package})
    if(package IN_LIST CPACK_ZEL_MULTIARCH_SAME)
        add_multiarch_same(${deb} ${work})
    endif()
    if(DEFINED ZEL_DEBUG_${package})
        make_dbgsym(${deb} ${package} ${work})
    endif()
endforeach()
