# One place for what every target of this project is built with: the language
# level, warnings, hardening, sanitizers and the source-path mapping that keeps
# build-machine paths out of the binaries. Everything is PRIVATE to the target,
# so nothing leaks to consumers.

if(ZEL_SANITIZER AND NOT ZEL_SANITIZER MATCHES "^(address|thread)$")
    message(FATAL_ERROR "ZEL_SANITIZER must be empty, 'address' or 'thread', not '${ZEL_SANITIZER}'")
endif()

set(ZEL_WARNING_FLAGS
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Woverloaded-virtual -Wold-style-cast -Wcast-qual
    -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough
    -Wmissing-declarations -Wundef)

function(zel_target_defaults target)
    target_compile_features(${target} PRIVATE cxx_std_17)
    set_target_properties(${target} PROPERTIES
        CXX_EXTENSIONS OFF
        POSITION_INDEPENDENT_CODE ON)

    target_compile_options(${target} PRIVATE ${ZEL_WARNING_FLAGS})
    if(ZEL_WARNINGS_AS_ERRORS)
        target_compile_options(${target} PRIVATE -Werror)
    endif()

    # __FILE__ and the debug information name sources by their path in the
    # repository, the same on every build machine.
    target_compile_options(${target} PRIVATE
        "-ffile-prefix-map=${PROJECT_BINARY_DIR}=."
        "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=")

    if(ZEL_SANITIZER STREQUAL "address")
        set(san -fsanitize=address,undefined -fno-sanitize-recover=undefined
                -fno-omit-frame-pointer)
        target_compile_options(${target} PRIVATE ${san})
        target_link_options(${target} PRIVATE ${san})
    elseif(ZEL_SANITIZER STREQUAL "thread")
        set(san -fsanitize=thread -fno-omit-frame-pointer)
        target_compile_options(${target} PRIVATE ${san})
        target_link_options(${target} PRIVATE ${san})
    elseif(ZEL_HARDENING)
        target_compile_options(${target} PRIVATE
            -fstack-protector-strong -Wformat -Werror=format-security
            $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
        target_link_options(${target} PRIVATE
            -Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack)
    endif()
endfunction()

# A platform stand-in: a shared library under `platform/<name>` with its
# sources in `src/` and its control header (for hosts and tests only) in
# `control/`. Defines vorn::<name> and vorn::<name>_control.
function(zel_add_standin name)
    cmake_parse_arguments(arg "" "" "SOURCES;LINK" ${ARGN})
    add_library(vorn_${name} SHARED ${arg_SOURCES})
    add_library(vorn::${name} ALIAS vorn_${name})
    zel_target_defaults(vorn_${name})
    set_target_properties(vorn_${name} PROPERTIES
        OUTPUT_NAME ${name}
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    target_link_libraries(vorn_${name} PUBLIC vorn::interfaces ${arg_LINK})
    target_include_directories(vorn_${name} PRIVATE
        ${CMAKE_CURRENT_SOURCE_DIR}/control ${CMAKE_CURRENT_SOURCE_DIR}/src)
    # Sanitizer runtimes are linked into executables only, so a sanitizer
    # build leaves their symbols undefined in shared libraries.
    if(NOT ZEL_SANITIZER)
        target_link_options(vorn_${name} PRIVATE -Wl,--no-undefined)
    endif()

    install(TARGETS vorn_${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/zel-swdownload)

    add_library(vorn_${name}_control INTERFACE)
    add_library(vorn::${name}_control ALIAS vorn_${name}_control)
    target_include_directories(vorn_${name}_control INTERFACE
        ${CMAKE_CURRENT_SOURCE_DIR}/control)
    target_link_libraries(vorn_${name}_control INTERFACE vorn::${name})
endfunction()

# A GoogleTest program under tests/, registered with ctest test by test.
# Extra ctest properties (ENVIRONMENT, ...) go after PROPERTIES.
function(zel_add_test name)
    cmake_parse_arguments(arg "" "" "SOURCES;LINK;PROPERTIES" ${ARGN})
    add_executable(${name} ${arg_SOURCES})
    zel_target_defaults(${name})
    target_link_libraries(${name} PRIVATE ${arg_LINK} GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 120 ${arg_PROPERTIES})
endfunction()
