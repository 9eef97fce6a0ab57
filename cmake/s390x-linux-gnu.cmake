# Cross-builds fendix and its tests for IBM Z, which is big-endian (Debian's s390x)
# with Debian's g++-s390x-linux-gnu; they run under qemu-s390x (package qemu-user).
set(fendix_processor s390x)
set(fendix_triplet s390x-linux-gnu)
set(fendix_qemu qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
