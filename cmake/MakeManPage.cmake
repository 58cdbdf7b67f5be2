# Writes the man page of controller-sim from its own --help with help2man,
# plus the sections of an include file, gzipped as Debian wants it (gzip -9n:
# no name or time stamp; help2man dates the page from SOURCE_DATE_EPOCH).
#   cmake -DHELP2MAN=... -DPROGRAM=... -DPLUGIN=... -DSTANDINS=a;b -DEMULATOR="..."
#         -DPRIVATE_LIBDIR=... -DBINDIR=... -DSTAGE=dir -DINCLUDE=... -DVERSION=...
#         -DBINARY_DIR=... -DOUTPUT=....1.gz -P MakeManPage.cmake
# The program runs from a copy of the installed layout in STAGE, through the
# link on PATH, so that what it prints is what an installed program prints;
# the version line is the project's, since the program's own names the
# plug-in's build id. A page that still names the build tree is an error.

foreach(var HELP2MAN PROGRAM PLUGIN STANDINS PRIVATE_LIBDIR BINDIR STAGE INCLUDE VERSION
        BINARY_DIR OUTPUT)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "MakeManPage.cmake needs -D${var}=...")
    endif()
endforeach()

get_filename_component(name ${PROGRAM} NAME)
set(private ${STAGE}/usr/${PRIVATE_LIBDIR})
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${private} ${private}/../zel/modules ${STAGE}/usr/${BINDIR})
file(COPY ${PROGRAM} ${STANDINS} DESTINATION ${private})
file(COPY ${PLUGIN} DESTINATION ${private}/../zel/modules)
set(program ${STAGE}/usr/${BINDIR}/${name})
if(EMULATOR)
    # A cross-built program runs under the emulator; help2man runs the wrapper.
    file(WRITE ${program} "#!/bin/sh\nexec ${EMULATOR} '${private}/${name}' \"$@\"\n")
    file(CHMOD ${program} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
        GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
else()
    file(RELATIVE_PATH link_target ${STAGE}/usr/${BINDIR} ${private}/${name})
    file(CREATE_LINK ${link_target} ${program} SYMBOLIC)
endif()

set(page ${OUTPUT}.tmp)
execute_process(
    COMMAND ${HELP2MAN} --no-info --section=1 --include=${INCLUDE} --version-string=${VERSION}
        --output=${page} ${program}
    RESULT_VARIABLE result
    ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "help2man could not write the man page of ${PROGRAM}:\n${errors}")
endif()

# help2man writes a "-" of the text as "\-"; the program names itself by the
# path it was run as.
file(READ ${page} text)
foreach(path ${program} ${STAGE})
    string(REPLACE "-" "\\-" escaped "${path}")
    if(path STREQUAL program)
        set(replacement ${name})
    else()
        set(replacement "")
    endif()
    string(REPLACE "${escaped}" "${replacement}" text "${text}")
    string(REPLACE "${path}" "${replacement}" text "${text}")
endforeach()
string(REPLACE "-" "\\-" escaped_binary_dir "${BINARY_DIR}")
string(FIND "${text}" "${BINARY_DIR}" plain_at)
string(FIND "${text}" "${escaped_binary_dir}" escaped_at)
if(NOT plain_at EQUAL -1 OR NOT escaped_at EQUAL -1)
    message(FATAL_ERROR "The man page of ${name} names the build tree ${BINARY_DIR}: "
        "what the program prints in its installed layout should not.")
endif()
file(WRITE ${page} "${text}")
file(REMOVE_RECURSE ${STAGE})

execute_process(COMMAND gzip -9nf ${page} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${page}")
endif()
file(RENAME ${page}.gz ${OUTPUT})
