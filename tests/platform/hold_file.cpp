// Holds a file open without sharing, as a second run of fendix holds its temporary file,
// until it is killed. It says "held" once the file is open, and "refused" when the file is
// in use.
#include <cstdio>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        return 2;
    }
    const HANDLE file = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fputs("refused\n", stdout);
        return 1;
    }
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    Sleep(INFINITE);
    return 0;
}
