# Cross-building toklist for aarch64 Linux with clang, over Debian's
# cross libraries (libstdc++-12-dev-arm64-cross,
# binutils-aarch64-linux-gnu), run under qemu-user:
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu-clang.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(toklist_cross_target aarch64-linux-gnu)
set(toklist_cross_qemu qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-clang.cmake)
