# Cross-building toklist for big-endian s390x Linux with clang, over
# Debian's cross libraries (libstdc++-12-dev-s390x-cross,
# binutils-s390x-linux-gnu), run under qemu-user:
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu-clang.cmake
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(toklist_cross_target s390x-linux-gnu)
set(toklist_cross_qemu qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-clang.cmake)
