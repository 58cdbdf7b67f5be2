# The package version of a build, from what git describes, for a table of
# histories, and the order dpkg gives those versions: a release, then the
# builds after it by their count of commits (a tagged count sorts above the
# untagged history's), then the next release.
#   cmake -DSOURCE_DIR=tree -P check_versions.cmake
cmake_minimum_required(VERSION 3.25)
include(${SOURCE_DIR}/cmake/ReleaseVersion.cmake)

# project version | git describe | commits | commit | expected version
set(cases
    "1.0.0|v1.0.0-0-gabc1234|120|abc1234|1.0.0"
    "1.1.0|v1.0.0-9-gabc1234|129|abc1234|1.0.0+9.gabc1234"
    "1.1.0|v1.0.0-10-gdef5678|130|def5678|1.0.0+10.gdef5678"
    "1.0.0||301|f6e1ed9|1.0.0+0.301.gf6e1ed9"
    "1.0.0||||1.0.0")
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 project)
    list(GET fields 1 describe)
    list(GET fields 2 commits)
    list(GET fields 3 hash)
    list(GET fields 4 expected)
    zel_upstream_version(version ${project} "${describe}" "${commits}" "${hash}")
    if(NOT version STREQUAL expected)
        message(FATAL_ERROR "project ${project}, git describe '${describe}', ${commits} commits: "
            "version ${version}, should be ${expected}")
    endif()
endforeach()

# Each sorts before the next, as apt upgrades.
set(order 1.0.0-1 1.0.0+0.301.gf6e1ed9-1 1.0.0+9.gabc1234-1 1.0.0+10.gdef5678-1 1.0.1-1 1.1.0-1)
list(LENGTH order count)
math(EXPR last "${count} - 2")
foreach(i RANGE ${last})
    math(EXPR j "${i} + 1")
    list(GET order ${i} lower)
    list(GET order ${j} higher)
    execute_process(COMMAND dpkg --compare-versions ${lower} lt ${higher} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "dpkg does not sort ${lower} before ${higher}")
    endif()
endforeach()
message("ok: versions from git describe as meant, and in the order apt upgrades: ${order}")
