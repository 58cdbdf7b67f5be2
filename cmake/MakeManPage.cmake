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

# help2man reads the help's layout in ways that break a few paragraphs; each
# is mended in the page:
# - a paragraph whose first line starts with an option is taken for that
#   option's entry, its first line cut from the rest (.HP, then .IP);
string(REGEX REPLACE "\n\\.HP\n([^\n]*)\n\\.IP\n" "\n.IP\n\\1\n" text "${text}")
# - the exit code 128+n is not taken for a tag like the other codes;
string(REPLACE "\n.IP\n128+n\n.IP\n" "\n.TP\n128+n\n" text "${text}")
# - the lists of names under "Scenarios:" (a "kind: names" line each, its
#   continuation lines indented) run together into one paragraph: each list
#   becomes an entry of its own, tagged with its kind.
string(FIND "${text}" "\n.SS \"Scenarios:\"\n" at)
if(NOT at EQUAL -1)
    string(SUBSTRING "${text}" 0 ${at} before)
    string(SUBSTRING "${text}" ${at} -1 rest)
    string(LENGTH "\n.SS \"Scenarios:\"\n" heading)
    string(SUBSTRING "${rest}" ${heading} -1 rest)
    string(FIND "${rest}" "\n.SS " end)
    string(SUBSTRING "${rest}" 0 ${end} body)
    string(SUBSTRING "${rest}" ${end} -1 after)
    string(REGEX REPLACE "(^|\n)\\.IP(\n|$)" "\\1" body "${body}")
    string(REPLACE ";" "\\;" body "${body}")
    string(REPLACE "\n" ";" lines "${body}")
    set(mended "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^([a-z][a-z ]*): (.*)$")
            string(APPEND mended ".TP\n.B ${CMAKE_MATCH_1}\n${CMAKE_MATCH_2}\n")
        elseif(line MATCHES "^The ")
            string(APPEND mended ".PP\n${line}\n")
        elseif(NOT line STREQUAL "")
            string(APPEND mended "${line}\n")
        endif()
    endforeach()
    string(REGEX REPLACE "\n$" "" mended "${mended}")
    set(text "${before}\n.SS \"Scenarios:\"\n${mended}${after}")
endif()
file(WRITE ${page} "${text}")
file(REMOVE_RECURSE ${STAGE})

execute_process(COMMAND gzip -9nf ${page} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${page}")
endif()
file(RENAME ${page}.gz ${OUTPUT})
