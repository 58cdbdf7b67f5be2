# Writes the man page of a program from its own --help and --version with
# help2man, plus the sections of an include file, gzipped as Debian wants it
# (gzip -9n: no name or time stamp, so the same input gives the same bytes).
#   cmake -DHELP2MAN=... -DPROGRAM=... -DINCLUDE=... -DVERSION=... -DBINARY_DIR=...
#         -DOUTPUT=....1.gz -P MakeManPage.cmake
# Where --help names a file of the build tree, the page names it as the
# installed program sees it.

foreach(var HELP2MAN PROGRAM INCLUDE VERSION BINARY_DIR OUTPUT)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "MakeManPage.cmake needs -D${var}=...")
    endif()
endforeach()

# help2man names the program by the version line it prints; a program that
# has no --version is named with the project's version.
execute_process(COMMAND ${PROGRAM} --version RESULT_VARIABLE version_result
    OUTPUT_QUIET ERROR_QUIET)
if(version_result EQUAL 0)
    set(version_option)
else()
    set(version_option --version-string=${VERSION})
endif()

get_filename_component(name ${OUTPUT} NAME_WE)
set(page ${OUTPUT}.tmp)
execute_process(
    COMMAND ${HELP2MAN} --no-info --section=1 --include=${INCLUDE} ${version_option}
        --output=${page} ${PROGRAM}
    RESULT_VARIABLE result
    ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "help2man could not write the man page of ${PROGRAM}:\n${errors}")
endif()

file(READ ${page} text)
get_filename_component(program_dir ${PROGRAM} DIRECTORY)
string(REPLACE "${program_dir}/${name}" "${name}" text "${text}")
string(REPLACE "${BINARY_DIR}" "." text "${text}")
file(WRITE ${page} "${text}")

execute_process(COMMAND gzip -9nf ${page} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${page}")
endif()
file(RENAME ${page}.gz ${OUTPUT})
