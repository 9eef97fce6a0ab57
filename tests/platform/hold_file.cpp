// Holds a file open until it is killed: by default for reading and writing without sharing,
// as a second run of fendix holds its temporary file, or as another program would:
//
//   fendix_hold_file FILE [ACCESS SHARING]
//
// ACCESS is "r" or "rw", SHARING any of "r", "w" and "d" (read, write, delete) or "-" for
// none. It says "held" once the file is open, and "refused" when the file is in use.
#include <cstdio>
#include <string_view>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

DWORD access_of(std::wstring_view letters) {
    return letters == L"rw" ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
}

DWORD sharing_of(std::wstring_view letters) {
    DWORD sharing = 0;
    for (const wchar_t letter : letters) {
        sharing |= letter == L'r'   ? FILE_SHARE_READ
                   : letter == L'w' ? FILE_SHARE_WRITE
                   : letter == L'd' ? FILE_SHARE_DELETE
                                    : 0;
    }
    return sharing;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2 && argc != 4) {
        return 2;
    }
    const DWORD access = argc == 4 ? access_of(argv[2]) : GENERIC_READ | GENERIC_WRITE;
    const DWORD sharing = argc == 4 ? sharing_of(argv[3]) : 0;
    const HANDLE file =
        CreateFileW(argv[1], access, sharing, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fputs("refused\n", stdout);
        return 1;
    }
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    Sleep(INFINITE);
    return 0;
}
