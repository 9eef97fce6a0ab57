# Cross-builds fendix and its tests for 32-bit x86 (Debian's i386)
# with Debian's g++-i686-linux-gnu; they run under qemu-i386 (package qemu-user).
set(fendix_processor i686)
set(fendix_triplet i686-linux-gnu)
set(fendix_qemu qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
