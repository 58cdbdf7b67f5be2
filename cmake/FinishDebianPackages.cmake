# Run by cpack after it made the Debian packages (CPACK_POST_BUILD_SCRIPTS),
# on each package:
# - every directory 0755 and every file 0644, or 0755 where its owner may run
#   it, whatever the umask of the build and of the packaging;
# - the .comment and .note sections removed from every ELF file, as Debian's
#   dh_strip does (CPack's strip keeps them); the md5sums and the installed
#   size written again for what the package then holds;
# - the field Multi-Arch: "same" for each package named in
#   CPACK_ZEL_MULTIARCH_SAME (its builds for two architectures install side
#   by side), "foreign" for each in CPACK_ZEL_MULTIARCH_FOREIGN;
# - a -dbgsym package beside each package that holds binaries, as Debian
#   does: the debug information of each stripped file, kept by objcopy from the
#   build tree's file, as /usr/lib/debug/.build-id/<xx>/<rest>.debug, found by
#   the build id a core file or `controller-sim --version` names.
# Packages are rebuilt with dpkg-deb, owned by root, with the time stamps
# clamped to SOURCE_DATE_EPOCH, so the same sources give the same bytes.
# When a step fails, every package of the run is removed, so that no package
# of a half-finished set is left to be installed.

include(${CPACK_ZEL_DEBUG_FILES})
set(ENV{SOURCE_DATE_EPOCH} ${CPACK_ZEL_SOURCE_DATE_EPOCH})

# The packages this run made or will leave: CPack's, in its own folder and
# where it copies them after this script, and the debug packages.
set_property(GLOBAL PROPERTY zel_packages ${CPACK_PACKAGE_FILES})
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    get_filename_component(name ${deb} NAME)
    set_property(GLOBAL APPEND PROPERTY zel_packages ${CPACK_PACKAGE_DIRECTORY}/${name})
endforeach()

function(fail text)
    get_property(packages GLOBAL PROPERTY zel_packages)
    file(REMOVE ${packages})
    message(FATAL_ERROR "${text}\nNo package was left in ${CPACK_PACKAGE_DIRECTORY}.")
endfunction()

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        list(JOIN ARGN " " command)
        fail("'${command}' failed (${result}):\n${output}")
    endif()
endfunction()

function(field deb name out)
    execute_process(COMMAND dpkg-deb --field ${deb} ${name} OUTPUT_VARIABLE value
        OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        fail("dpkg-deb cannot read the field ${name} of ${deb}")
    endif()
    set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The modes of a tree to be packaged, and the installed size (in KiB, each
# file rounded up and each other entry counted as one, as dpkg-gencontrol
# does) and md5sums of what it holds outside DEBIAN/.
function(normalise root size_out md5sums_out)
    run(find ${root} -type d -exec chmod 0755 {} +)
    run(find ${root} -type f -perm /u+x -exec chmod 0755 {} +)
    run(find ${root} -type f ! -perm /u+x -exec chmod 0644 {} +)
    file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${root} ${root}/*)
    list(SORT entries)
    set(size 0)
    set(md5sums "")
    foreach(entry IN LISTS entries)
        if(entry MATCHES "^DEBIAN(/|$)")
            continue()
        endif()
        set(path ${root}/${entry})
        if(IS_SYMLINK ${path} OR IS_DIRECTORY ${path})
            math(EXPR size "${size} + 1")
            continue()
        endif()
        file(SIZE ${path} bytes)
        math(EXPR size "${size} + (${bytes} + 1023) / 1024")
        file(MD5 ${path} md5)
        string(APPEND md5sums "${md5}  ${entry}\n")
    endforeach()
    set(${size_out} ${size} PARENT_SCOPE)
    set(${md5sums_out} "${md5sums}" PARENT_SCOPE)
endfunction()

function(build_package root deb)
    run(dpkg-deb --root-owner-group -Zxz --build ${root} ${deb})
endfunction()

function(multiarch_of package out)
    set(value "")
    if(package IN_LIST CPACK_ZEL_MULTIARCH_SAME)
        set(value same)
    elseif(package IN_LIST CPACK_ZEL_MULTIARCH_FOREIGN)
        set(value foreign)
    endif()
    set(${out} ${value} PARENT_SCOPE)
endfunction()

function(finish_package deb package work)
    set(root ${work}/package)
    file(REMOVE_RECURSE ${root})
    file(MAKE_DIRECTORY ${work})
    run(dpkg-deb --raw-extract ${deb} ${root})
    file(GLOB_RECURSE files LIST_DIRECTORIES false ${root}/usr/*)
    foreach(file IN LISTS files)
        if(NOT IS_SYMLINK ${file})
            file(READ ${file} magic LIMIT 4 HEX)
            if(magic STREQUAL "7f454c46")
                run(${CPACK_ZEL_OBJCOPY} --remove-section=.comment --remove-section=.note ${file})
            endif()
        endif()
    endforeach()
    normalise(${root} size md5sums)
    file(WRITE ${root}/DEBIAN/md5sums "${md5sums}")
    file(READ ${root}/DEBIAN/control control)
    string(REGEX REPLACE "(^|\n)Installed-Size: [0-9]+\n" "\\1Installed-Size: ${size}\n"
        control "${control}")
    multiarch_of(${package} multiarch)
    if(multiarch)
        string(REGEX REPLACE "(^|\n)(Architecture: [^\n]*\n)" "\\1\\2Multi-Arch: ${multiarch}\n"
            control "${control}")
    endif()
    file(WRITE ${root}/DEBIAN/control "${control}")
    run(chmod 0644 ${root}/DEBIAN/control ${root}/DEBIAN/md5sums)
    build_package(${root} ${deb})
    file(REMOVE_RECURSE ${root})
endfunction()

function(build_id file out)
    execute_process(COMMAND ${CPACK_ZEL_READELF} --notes ${file} OUTPUT_VARIABLE notes
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0 OR NOT notes MATCHES "Build ID: ([0-9a-f]+)")
        fail("${file} has no GNU build id, so its debug information cannot be found by it; "
            "link with --build-id (the compiler's default on Debian).")
    endif()
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

function(make_dbgsym deb package work)
    field(${deb} Version version)
    field(${deb} Architecture architecture)
    field(${deb} Maintainer maintainer)
    field(${deb} Source source)
    set(dbgsym_deb ${CPACK_PACKAGE_DIRECTORY}/${package}-dbgsym_${version}_${architecture}.deb)
    set_property(GLOBAL APPEND PROPERTY zel_packages ${dbgsym_deb})
    set(root ${work}/dbgsym)
    file(REMOVE_RECURSE ${root})
    set(ids)
    foreach(file IN LISTS ZEL_DEBUG_${package})
        build_id(${file} id)
        string(SUBSTRING ${id} 0 2 head)
        string(SUBSTRING ${id} 2 -1 rest)
        set(relative usr/lib/debug/.build-id/${head}/${rest}.debug)
        file(MAKE_DIRECTORY ${root}/usr/lib/debug/.build-id/${head})
        run(${CPACK_ZEL_OBJCOPY} --only-keep-debug --compress-debug-sections ${file}
            ${root}/${relative})
        list(APPEND ids ${id})
    endforeach()
    file(MAKE_DIRECTORY ${root}/usr/share/doc ${root}/DEBIAN)
    file(CREATE_LINK ${package} ${root}/usr/share/doc/${package}-dbgsym SYMBOLIC)
    normalise(${root} size md5sums)
    list(SORT ids)
    list(JOIN ids " " ids)
    # A debug package is installable beside its package's other architecture
    # when that package is.
    multiarch_of(${package} multiarch)
    if(multiarch STREQUAL "same")
        set(multiarch "Multi-Arch: same\n")
    else()
        set(multiarch "")
    endif()
    file(WRITE ${root}/DEBIAN/control
        "Package: ${package}-dbgsym\n"
        "Source: ${source}\n"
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
    run(chmod 0644 ${root}/DEBIAN/control ${root}/DEBIAN/md5sums)
    # Where cpack puts its packages: they are copied there after this script.
    build_package(${root} ${dbgsym_deb})
    file(REMOVE_RECURSE ${root})
endfunction()

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    field(${deb} Package package)
    set(work ${CPACK_TOPLEVEL_DIRECTORY}/finish-${package})
    finish_package(${deb} ${package} ${work})
    if(DEFINED ZEL_DEBUG_${package})
        make_dbgsym(${deb} ${package} ${work})
    endif()
endforeach()
