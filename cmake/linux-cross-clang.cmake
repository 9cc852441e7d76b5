# What the toolchain files of Linux machines other than this one share:
# clang for the target `toklist_cross_target` (a Debian triple), over
# Debian's cross libraries in /usr/<triple> (libstdc++-12-dev-<arch>-cross,
# binutils-<triple>), the programs run under qemu-user (`toklist_cross_qemu`).
# clang rather than the GCC cross compiler, which Debian will not install
# beside g++-multilib.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET ${toklist_cross_target})
set(CMAKE_CROSSCOMPILING_EMULATOR ${toklist_cross_qemu} -L /usr/${toklist_cross_target})
set(CMAKE_FIND_ROOT_PATH /usr/${toklist_cross_target})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
