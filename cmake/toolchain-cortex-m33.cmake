# The device's compiler: the MCU's Cortex-M33 core (single-precision FPU, hard-float calling convention)
# with the bare-metal GNU toolchain and newlib (Debian: gcc-arm-none-eabi, libnewlib-arm-none-eabi,
# libstdc++-arm-none-eabi-newlib; scripts/setup installs them).
#
#   cmake -S . -B build/device -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-cortex-m33.cmake \
#         -DCMAKE_BUILD_TYPE=MinSizeRel
#
# The firmware is optimised for size: GCC's MinSizeRel flags are "-Os -DNDEBUG". The optimisation level is
# left to the build type on purpose: CMake appends its per-configuration flags after the ones set here, so
# an -Os in this file would lose to Release's -O3 anyway.
#
# Only static libraries come out of such a tree: the chip's start-up code, linker script and register
# headers are not part of it, so nothing is linked into an image, not even by the compiler checks below.

set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR cortex-m33)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)

# Without start-up code and a linker script a test program cannot be linked: CMake's compiler checks build
# a static library instead.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(UPDATER_CORTEX_M33_FLAGS "-mcpu=cortex-m33 -mthumb -mfloat-abi=hard -mfpu=fpv5-sp-d16")
set(CMAKE_C_FLAGS_INIT "${UPDATER_CORTEX_M33_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "${UPDATER_CORTEX_M33_FLAGS}")
# The firmware neither throws nor asks for run-time type information.
set(CMAKE_CXX_FLAGS_INIT "${UPDATER_CORTEX_M33_FLAGS} -fno-exceptions -fno-rtti")

# Libraries, headers and packages are looked for only under the toolchain's own root (newlib and the C++
# library live there), never among the host's: a host zlib or cJSON found by find_package would compile
# against glibc's headers and could not be linked into the image. Programs (tools run during the build)
# are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/lib/arm-none-eabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
