# Where a build comes from, as its packages say it: the version, the commit
# and its time, read from git. Included by Packaging.cmake at configure time
# and by cpack (CPackProjectConfig.cmake), which refuses to package a build
# whose tree has moved on since it was configured.
#
# Versions order the way apt upgrades:
#   a commit tagged v1.2.0              1.2.0                 the release
#   14 commits after the tag v1.2.0     1.2.0+14.gf6e1ed9     after 1.2.0, before 1.2.1
#   no release tag in the history       1.2.0+0.301.gf6e1ed9  after 1.2.0, before any
#                                                             counted from a tag
# (the Debian revision, -1, follows each). The number after the "+" is the
# count of commits since the release, so later commits sort later.

# zel_upstream_version(OUT PROJECT_VERSION DESCRIBE COMMITS HASH): the
# version of a build from `git describe --tags --long --match 'v[0-9]*'`
# (empty when no release tag is found), the count of commits in the history
# and the abbreviated commit. Without git (a source archive) DESCRIBE and HASH
# are empty and the version is the project's.
function(zel_upstream_version out project_version describe commits hash)
    if(describe MATCHES "^v([0-9][0-9.]*)-([0-9]+)-g([0-9a-f]+)$")
        set(tagged ${CMAKE_MATCH_1})
        set(since ${CMAKE_MATCH_2})
        set(at ${CMAKE_MATCH_3})
        if(since EQUAL 0)
            if(NOT tagged VERSION_EQUAL project_version)
                message(FATAL_ERROR "The commit is tagged v${tagged}, but project() in "
                    "CMakeLists.txt says VERSION ${project_version}: a release's tag and its "
                    "version must agree. Tag the commit v${project_version}, or set the "
                    "version to ${tagged}.")
            endif()
            set(version ${tagged})
        else()
            set(version ${tagged}+${since}.g${at})
        endif()
    elseif(describe)
        message(FATAL_ERROR "git describe gave '${describe}', which is not "
            "v<version>-<commits>-g<commit>.")
    elseif(hash)
        set(version ${project_version}+0.${commits}.g${hash})
    else()
        set(version ${project_version})
    endif()
    set(${out} ${version} PARENT_SCOPE)
endfunction()

# zel_read_release(SOURCE_DIR FALLBACK_DATE): sets, in the caller's scope,
#   ZEL_UPSTREAM_VERSION  the version, as above
#   ZEL_COMMIT            the commit built, or empty outside git
#   ZEL_DESCRIBE          what git describe said, or empty
#   ZEL_SOURCE_DATE_EPOCH SOURCE_DATE_EPOCH when the caller sets it, else the
#                         commit's time, else FALLBACK_DATE's
# and ZEL_GIT_STATE_FILES, the files whose change means another commit.
function(zel_read_release source_dir fallback_date project_version)
    set(commit "")
    set(describe "")
    set(hash "")
    set(commits 0)
    set(epoch "")
    set(state_files "")
    execute_process(COMMAND git -C ${source_dir} rev-parse HEAD --absolute-git-dir
        OUTPUT_VARIABLE lines OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE result ERROR_QUIET)
    if(result EQUAL 0)
        string(REPLACE "\n" ";" lines "${lines}")
        list(GET lines 0 commit)
        list(GET lines 1 git_dir)
        execute_process(COMMAND git -C ${source_dir} rev-parse --short=7 HEAD
            OUTPUT_VARIABLE hash OUTPUT_STRIP_TRAILING_WHITESPACE)
        foreach(name HEAD logs/HEAD)
            if(EXISTS ${git_dir}/${name})
                list(APPEND state_files ${git_dir}/${name})
            endif()
        endforeach()
        execute_process(COMMAND git -C ${source_dir} describe --tags --long --abbrev=7
                --match "v[0-9]*" HEAD
            OUTPUT_VARIABLE describe OUTPUT_STRIP_TRAILING_WHITESPACE
            RESULT_VARIABLE result ERROR_QUIET)
        if(NOT result EQUAL 0)
            set(describe "")
            execute_process(COMMAND git -C ${source_dir} rev-list --count HEAD
                OUTPUT_VARIABLE commits OUTPUT_STRIP_TRAILING_WHITESPACE)
            execute_process(COMMAND git -C ${source_dir} rev-parse --is-shallow-repository
                OUTPUT_VARIABLE shallow OUTPUT_STRIP_TRAILING_WHITESPACE)
            if(shallow STREQUAL "true")
                message(WARNING "${source_dir} is a shallow clone without a release tag, so "
                    "the package version counts only the commits it has; fetch the history "
                    "and the tags (git fetch --unshallow --tags) for a version that orders.")
            endif()
        endif()
        execute_process(COMMAND git -C ${source_dir} log -1 --format=%ct HEAD
            OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
    zel_upstream_version(version ${project_version} "${describe}" "${commits}" "${hash}")
    if(DEFINED ENV{SOURCE_DATE_EPOCH})
        set(epoch $ENV{SOURCE_DATE_EPOCH})
    elseif(NOT epoch)
        execute_process(COMMAND date --date=${fallback_date} +%s
            OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
    if(NOT epoch MATCHES "^[0-9]+$")
        message(FATAL_ERROR "SOURCE_DATE_EPOCH is '${epoch}', not a number of seconds since "
            "1970; set it to one (git log -1 --format=%ct gives the last commit's).")
    endif()
    set(ZEL_UPSTREAM_VERSION ${version} PARENT_SCOPE)
    set(ZEL_COMMIT "${commit}" PARENT_SCOPE)
    set(ZEL_DESCRIBE "${describe}" PARENT_SCOPE)
    set(ZEL_SOURCE_DATE_EPOCH ${epoch} PARENT_SCOPE)
    set(ZEL_GIT_STATE_FILES "${state_files}" PARENT_SCOPE)
endfunction()
