# Cross build for 32-bit big-endian PowerPC with Debian's toolchain (g++-powerpc-linux-gnu).
# Target programs run through qemu-user, which finds the target's loader and C/C++ libraries
# under the toolchain's root, so ctest and test discovery work without binfmt_misc.
#
# Libraries built for the target outside that root are found by naming their prefix:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/powerpc-linux-gnu.cmake -DCMAKE_FIND_ROOT_PATH=PREFIX
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

set(OVS_TARGET_TRIPLE powerpc-linux-gnu)
set(OVS_TARGET_ROOT /usr/${OVS_TARGET_TRIPLE})

set(CMAKE_C_COMPILER ${OVS_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${OVS_TARGET_TRIPLE}-g++)

list(APPEND CMAKE_FIND_ROOT_PATH ${OVS_TARGET_ROOT})
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc -L ${OVS_TARGET_ROOT})
