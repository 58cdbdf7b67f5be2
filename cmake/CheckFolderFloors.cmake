# Holds the folders of a program's source tree to the floors its build
# declares:
#
#   cmake -DFLOORS=<folder_floors.cmake> -DSOURCES=<src> -P CheckFolderFloors.cmake
#
# FLOORS lists the folder libraries in `folders` and sets declared_<folder>
# to the folders <folder> may include. A source of a folder may include its own folder
# and the folders it declares, nothing else of the tree; a header under
# <folder>/internal/ only from <folder> itself. The declared graph has no
# cycle, every folder of SOURCES has a library, and a folder declares only
# what it includes, so that the graph is the floors as they are.

cmake_minimum_required(VERSION 3.25)

foreach(var FLOORS SOURCES)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "CheckFolderFloors.cmake needs -D${var}=...")
    endif()
endforeach()
set(folders "")
get_filename_component(SOURCES ${SOURCES} ABSOLUTE)
include(${FLOORS})

set(problems "")
macro(problem text)
    string(APPEND problems "  ${text}\n")
endmacro()

# What each folder reaches through what it declares, to name a folder above
# another and a cycle.
foreach(folder IN LISTS folders)
    set(reach_${folder} ${declared_${folder}})
    foreach(below IN LISTS declared_${folder})
        if(NOT below IN_LIST folders)
            problem("${folder} declares '${below}', which is no folder of the build")
        endif()
    endforeach()
endforeach()
set(changed TRUE)
while(changed)
    set(changed FALSE)
    foreach(folder IN LISTS folders)
        foreach(below IN LISTS reach_${folder})
            foreach(next IN LISTS reach_${below})
                if(NOT next IN_LIST reach_${folder})
                    list(APPEND reach_${folder} ${next})
                    set(changed TRUE)
                endif()
            endforeach()
        endforeach()
    endforeach()
endwhile()
foreach(folder IN LISTS folders)
    if(folder IN_LIST reach_${folder})
        problem("${folder} is in a cycle of declared folders: ${folder} -> ${reach_${folder}}")
    endif()
endforeach()

file(GLOB on_disk LIST_DIRECTORIES true RELATIVE ${SOURCES} ${SOURCES}/*)
foreach(entry IN LISTS on_disk)
    if(IS_DIRECTORY ${SOURCES}/${entry} AND NOT entry IN_LIST folders)
        problem("${entry}/ has no library: give it one with its FOLDERS in the build")
    endif()
endforeach()

foreach(folder IN LISTS folders)
    set(used "")
    file(GLOB_RECURSE files RELATIVE ${SOURCES} ${SOURCES}/${folder}/*)
    list(SORT files)
    foreach(file IN LISTS files)
        file(STRINGS ${SOURCES}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
        foreach(line IN LISTS includes)
            if(NOT line MATCHES "\"([^/\"]+)/([^\"]*)\"")
                continue()
            endif()
            set(other ${CMAKE_MATCH_1})
            set(rest ${CMAKE_MATCH_2})
            if(NOT other IN_LIST folders OR other STREQUAL folder)
                continue()
            endif()
            string(STRIP "${line}" line)
            if(rest MATCHES "^internal/")
                problem("${file}: ${line}: a header in ${other}/internal/ is ${other}'s own")
            elseif(folder IN_LIST reach_${other})
                problem("${file}: ${line}: ${other} is above ${folder}; a folder includes only folders below it")
            elseif(NOT other IN_LIST declared_${folder})
                problem("${file}: ${line}: ${folder} does not declare ${other}; add it to the FOLDERS of ${folder} if it is below")
            endif()
            list(APPEND used ${other})
        endforeach()
    endforeach()
    foreach(below IN LISTS declared_${folder})
        if(NOT below IN_LIST used)
            problem("${folder} declares ${below} but includes nothing of it: take it out of its FOLDERS")
        endif()
    endforeach()
endforeach()

if(problems)
    message(FATAL_ERROR "The folders of ${SOURCES} break their floors:\n${problems}")
endif()
list(LENGTH folders count)
message(STATUS "${count} folders, each including only what it declares, no cycle")
