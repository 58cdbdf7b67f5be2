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
            -fstack-protector-strong -fstack-clash-protection ${ZEL_CONTROL_FLOW_PROTECTION}
            -Wformat -Werror=format-security
            $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
        target_link_options(${target} PRIVATE
            -Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack)
    endif()
endfunction()

# The tests' own code (the test programs and their helpers) is built for a
# short inner loop: at -O2 with full debug information, code generation was
# most of a clean build, and the tests are run, not timed. -Og -g1 keeps the
# line tables, so failures, sanitizer reports and backtraces name their
# lines; what the tests exercise (the plug-in, the stand-ins, the simulator)
# keeps the build type's flags. To step through a test with its variables,
# configure with -DZEL_TEST_CODE_FLAGS="-Og;-g" (or a Debug build).
set(ZEL_TEST_CODE_FLAGS -Og -g1 CACHE STRING
    "Compiler flags of the tests' own code in builds other than Debug")
function(zel_test_code_defaults target)
    zel_target_defaults(${target})
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:${ZEL_TEST_CODE_FLAGS}>)
endfunction()

# Control-flow protection of the hardened build: indirect-branch tracking and
# shadow-stack marking on x86-64, pointer authentication and branch target
# identification on aarch64.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(ZEL_CONTROL_FLOW_PROTECTION -fcf-protection)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(ZEL_CONTROL_FLOW_PROTECTION -mbranch-protection=standard)
else()
    set(ZEL_CONTROL_FLOW_PROTECTION)
endif()

# Symbols of a shared library stay inside it unless marked for export.
function(zel_hide_symbols target)
    set_target_properties(${target} PROPERTIES
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# A plug-in as the module framework loads it: a MODULE library named
# `<OUTPUT_NAME>.so` without the "lib" prefix, exporting only what its sources
# mark for export.
#   zel_add_plugin(target SOURCES ... [OUTPUT_NAME name])
function(zel_add_plugin target)
    cmake_parse_arguments(arg "" "OUTPUT_NAME" "SOURCES" ${ARGN})
    add_library(${target} MODULE ${arg_SOURCES})
    zel_target_defaults(${target})
    zel_hide_symbols(${target})
    set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".so")
    if(arg_OUTPUT_NAME)
        set_target_properties(${target} PROPERTIES OUTPUT_NAME "${arg_OUTPUT_NAME}")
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
    zel_hide_symbols(vorn_${name})
    set_target_properties(vorn_${name} PROPERTIES
        OUTPUT_NAME ${name}
        EXPORT_NAME ${name})
    target_link_libraries(vorn_${name} PUBLIC vorn::interfaces PRIVATE ${arg_LINK})
    target_include_directories(vorn_${name} PRIVATE
        ${CMAKE_CURRENT_SOURCE_DIR}/control ${CMAKE_CURRENT_SOURCE_DIR}/src)
    # Sanitizer runtimes are linked into executables only, so a sanitizer
    # build leaves their symbols undefined in shared libraries.
    if(NOT ZEL_SANITIZER)
        target_link_options(vorn_${name} PRIVATE -Wl,--no-undefined)
    endif()

    # Installed, the stand-ins sit together in a private folder (their own
    # package's, which the simulator shares); one that links another finds it
    # beside itself, in the build tree too, so the install step has no run
    # path to rewrite. One that links none has no
    # run path at all.
    if(arg_LINK MATCHES "vorn::")
        set_target_properties(vorn_${name} PROPERTIES
            INSTALL_RPATH "$ORIGIN"
            BUILD_WITH_INSTALL_RPATH ON)
    endif()
    install(TARGETS vorn_${name} EXPORT ZelSwdownloadTargets
        LIBRARY DESTINATION ${ZEL_INSTALL_PRIVATE_LIBDIR} COMPONENT standins)

    add_library(vorn_${name}_control INTERFACE)
    add_library(vorn::${name}_control ALIAS vorn_${name}_control)
    set_target_properties(vorn_${name}_control PROPERTIES EXPORT_NAME ${name}_control)
    target_include_directories(vorn_${name}_control INTERFACE
        $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/control>
        $<INSTALL_INTERFACE:${ZEL_INSTALL_INCLUDEDIR}>)
    target_link_libraries(vorn_${name}_control INTERFACE vorn::${name})
    install(TARGETS vorn_${name}_control EXPORT ZelSwdownloadTargets)
    install(DIRECTORY control/ DESTINATION ${ZEL_INSTALL_INCLUDEDIR} COMPONENT dev)
endfunction()

# A folder of tests under tests/, added with the ctest label of its area, so
# that `ctest -L <label>` picks the area: plugin (tests/dvcstatus), standins
# (tests/platform), simulator (tests/tools), or the folder's own name (binary,
# fuzz, packaging, support). The label holds for every test below the folder,
# the GoogleTest cases that are discovered at test time too.
function(zel_add_test_folder dir)
    if(dir MATCHES "^dvcstatus(/|$)")
        set(label plugin)
    elseif(dir MATCHES "^platform(/|$)")
        set(label standins)
    elseif(dir MATCHES "^tools(/|$)")
        set(label simulator)
    else()
        string(REGEX REPLACE "/.*" "" label ${dir})
    endif()
    # A new folder starts with its parent's labels, so the parent holds the
    # label while the folder is added.
    get_property(parent_labels DIRECTORY PROPERTY LABELS)
    set_property(DIRECTORY APPEND PROPERTY LABELS ${label})
    add_subdirectory(${dir})
    set_property(DIRECTORY PROPERTY LABELS ${parent_labels})
endfunction()

# A GoogleTest program under tests/, registered with ctest test by test.
# Extra ctest properties (ENVIRONMENT, ...) go after PROPERTIES.
function(zel_add_test name)
    cmake_parse_arguments(arg "" "" "SOURCES;LINK;PROPERTIES" ${ARGN})
    add_executable(${name} ${arg_SOURCES})
    zel_test_code_defaults(${name})
    target_link_libraries(${name} PRIVATE ${arg_LINK} GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 120 ${arg_PROPERTIES})
endfunction()
