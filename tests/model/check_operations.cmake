# Fails when the model's list of operations and the client's public
# operations drift apart: every operation of ITransitionActionClient and
# every public operation of SwDownloadActionClient has to stand in the model
# as "stands for: SwDownloadActionClient::<operation>", and nothing else.
#
#   cmake -DINTERFACE_HEADER=... -DCLIENT_HEADER=... -DMODEL=... -P check_operations.cmake

foreach(input INTERFACE_HEADER CLIENT_HEADER MODEL)
    if(NOT DEFINED ${input} OR NOT EXISTS "${${input}}" OR IS_DIRECTORY "${${input}}")
        message(FATAL_ERROR "check_operations: ${input} must name a readable file (got '${${input}}')")
    endif()
endforeach()

# Operation names declared in `text` as "<type> name(" at the start of a line.
function(declared_operations text out)
    string(REGEX MATCHALL "\n[ \t]+(virtual[ \t]+)?[A-Za-z_:<>]+[ \t]+[a-z][A-Za-z0-9_]*\\(" found "${text}")
    set(names)
    foreach(declaration IN LISTS found)
        string(REGEX REPLACE ".*[ \t]([a-z][A-Za-z0-9_]*)\\($" "\\1" name "${declaration}")
        list(APPEND names ${name})
    endforeach()
    list(REMOVE_DUPLICATES names)
    set(${out} ${names} PARENT_SCOPE)
endfunction()

file(READ "${INTERFACE_HEADER}" interface_text)
string(REGEX MATCH "struct[^{]*ITransitionActionClient[^{]*{.*" interface_text "${interface_text}")
declared_operations("${interface_text}" interface_operations)

file(READ "${CLIENT_HEADER}" client_text)
string(REGEX MATCH "class SwDownloadActionClient[^{]*{(.*)" client_block "${client_text}")
string(FIND "${client_block}" "private:" private_at)
string(SUBSTRING "${client_block}" 0 ${private_at} client_public)
declared_operations("${client_public}" client_operations)

file(READ "${MODEL}" model_text)
string(REGEX MATCHALL "stands for: SwDownloadActionClient::[A-Za-z0-9_]+" found "${model_text}")
set(model_operations)
foreach(mention IN LISTS found)
    string(REGEX REPLACE ".*::" "" name "${mention}")
    list(APPEND model_operations ${name})
endforeach()
list(REMOVE_DUPLICATES model_operations)

if(NOT interface_operations OR NOT client_operations)
    message(FATAL_ERROR "check_operations: found no operations in ${INTERFACE_HEADER} or "
                        "${CLIENT_HEADER}; the pattern no longer matches their declarations")
endif()

set(expected ${interface_operations} ${client_operations})
list(REMOVE_DUPLICATES expected)
list(SORT expected)
list(SORT model_operations)

set(missing ${expected})
list(REMOVE_ITEM missing ${model_operations})
set(extra ${model_operations})
list(REMOVE_ITEM extra ${expected})
if(missing OR extra)
    message(FATAL_ERROR
        "check_operations: the model ${MODEL} and the client disagree.\n"
        "  operations of the client that the model lacks: ${missing}\n"
        "  operations of the model that the client lacks: ${extra}\n"
        "Model what the new operation does (its lock, its server calls, its post) and mark it "
        "\"stands for: SwDownloadActionClient::<operation>\", or drop the stale one.")
endif()
message(STATUS "check_operations: model and client agree on: ${expected}")
