# What the Linux cross builds share: Debian's cross compilers for `fendix_triplet`, and
# qemu-user's `fendix_qemu` to run what they build. The toolchain file of each target sets
# the three variables and includes this one.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${fendix_processor})
set(CMAKE_C_COMPILER ${fendix_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${fendix_triplet}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${fendix_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Linked statically, every program runs under qemu-user as it stands, with none of the
# target's libraries to be found beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/${fendix_qemu})
