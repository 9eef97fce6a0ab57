# Cross-builds fendix and its tests for 64-bit Arm (Debian's arm64)
# with Debian's g++-aarch64-linux-gnu; they run under qemu-aarch64 (package qemu-user).
set(fendix_processor aarch64)
set(fendix_triplet aarch64-linux-gnu)
set(fendix_qemu qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
