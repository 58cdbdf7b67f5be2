# Cross build for the controller's processor (64-bit ARM, Linux) with Debian's
# aarch64-linux-gnu compilers. The target libraries come from Debian multiarch
# (`dpkg --add-architecture arm64`, then the :arm64 -dev packages), so they sit
# beside the host's in /usr/lib/aarch64-linux-gnu and no sysroot is needed.
# Programs built here run on the build machine under qemu user emulation.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(ZEL_TARGET_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${ZEL_TARGET_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ZEL_TARGET_TRIPLET}-g++)
# find_package looks in <prefix>/lib/aarch64-linux-gnu/cmake, where the arm64
# Boost and GoogleTest configs are, and never in the x86_64 folders.
set(CMAKE_LIBRARY_ARCHITECTURE ${ZEL_TARGET_TRIPLET})

# Multiarch keeps host and target files under the same root, told apart by the
# architecture folder: libraries, headers and package configs are searched in
# the host's standard places (header-only packages such as nlohmann-json live
# in /usr/share and serve both), build tools are always the host's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# ctest, and gtest_discover_tests when it lists a program's tests, run target
# programs through this. The emulated programs use the target's loader and libc
# from the multiarch libc6:arm64, the same build as every other :arm64 library
# there. No `-L /usr/aarch64-linux-gnu`: that would pair the cross packages'
# loader with the multiarch libc, a different build, and threads then hang.
find_program(ZEL_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
if(NOT ZEL_QEMU_AARCH64)
    message(FATAL_ERROR
        "No qemu-aarch64 found to run the cross-built tests. "
        "Install it with: apt-get install qemu-user-static (or qemu-user).")
endif()
if(NOT EXISTS /lib/ld-linux-aarch64.so.1)
    message(FATAL_ERROR
        "The aarch64 loader /lib/ld-linux-aarch64.so.1 is missing, so qemu cannot run the "
        "cross-built tests. Install it with: dpkg --add-architecture arm64 && apt-get update "
        "&& apt-get install libc6:arm64")
endif()
# ZEL_TEST_EMULATOR tells the programs themselves: a death test starts its
# program again, and without a binfmt_misc entry for aarch64 only qemu can.
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZEL_QEMU_AARCH64} -E ZEL_TEST_EMULATOR=${ZEL_QEMU_AARCH64})
