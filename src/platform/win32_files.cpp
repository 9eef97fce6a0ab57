/*
 * Opens files and learns from an open handle what the file is: its attributes, its identity on the
 * volume and the path where it lies. A caller opens first and then asks the handle, as a name may
 * lead elsewhere; is_at compares the handle's path with the directory and name expected. Failure
 * comes back as false, an empty value or a Handle that tests false.
 */
#include "win32_files.hpp"

#include <algorithm>
#include <array>

namespace fendix::platform {

namespace {

// What the DOS search with no attribute bits finds: ordinary and read-only files.
constexpr DWORD never_found = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;

// Reparse points that are no ordinary file: sockets, the FIFOs and devices of Linux
// programs, and app execution aliases. Older headers lack their names.
constexpr std::array<DWORD, 5> special_file_tags{
    0x8000001B, // IO_REPARSE_TAG_APPEXECLINK
    0x80000023, // IO_REPARSE_TAG_AF_UNIX
    0x80000024, // IO_REPARSE_TAG_LX_FIFO
    0x80000025, // IO_REPARSE_TAG_LX_CHR
    0x80000026, // IO_REPARSE_TAG_LX_BLK
};

// Where the growing ends: doubled from MAX_PATH (260), the buffer reaches 33280 characters after
// seven steps, and if that is still too small the path is given up.
constexpr std::size_t longest_path = 32768;

// Windows says how much room a longer path needs; Wine only that it needs more.
std::wstring final_path_of(HANDLE file, DWORD form) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size =
            GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), form);
        if (size != 0 && size < path.size()) {
            path.resize(size);
            return path;
        }
        const bool more_room = size != 0 || GetLastError() == ERROR_MORE_DATA;
        if (!more_room || path.size() >= longest_path) {
            return {};
        }
        // Doubling moves the loop on even when size is 0. A needed size of 300 gives a buffer of
        // 520, one of 900 gives 900.
        path.resize(std::max<std::size_t>(size, 2 * path.size()));
    }
}

} // namespace

bool is_ordinary_file(DWORD attributes) {
    return (attributes & never_found) == 0;
}

bool is_link_or_special(DWORD attributes, DWORD reparse_tag) {
    // The tag counts only with the attribute set. The listed tags lack the name surrogate bit, so
    // the first test alone would miss them.
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (IsReparseTagNameSurrogate(reparse_tag) ||
            std::find(special_file_tags.begin(), special_file_tags.end(), reparse_tag) !=
                special_file_tags.end());
}

bool is_read_only(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

Handle open_file(const std::wstring& path, DWORD access, DWORD sharing, DWORD disposition,
                 DWORD flags_and_attributes) {
    return Handle{
        win::create_file(path.c_str(), access, sharing, disposition, flags_and_attributes)};
}

std::optional<BY_HANDLE_FILE_INFORMATION> information_of(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(file, &information) == 0) {
        return std::nullopt;
    }
    return information;
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

bool delete_on_close(HANDLE file) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    constexpr DWORD size = sizeof disposition;
    return win::set_file_information(file, FileDispositionInfo, &disposition, size) != 0;
}

std::wstring final_path_of(HANDLE file) {
    std::wstring path = final_path_of(file, FILE_NAME_NORMALIZED);
    return path.empty() ? final_path_of(file, FILE_NAME_OPENED) : path;
}

bool is_at(HANDLE file, std::wstring_view directory, std::wstring_view name, NameCase name_case) {
    const std::wstring found = final_path_of(file);
    if (found.size() != directory.size() + name.size() || !found.starts_with(directory)) {
        return false;
    }
    const std::wstring_view found_name = std::wstring_view(found).substr(directory.size());
    if (name_case == NameCase::Exact) {
        return found_name == name;
    }
    // A failed comparison returns 0, which reads as no match.
    return CompareStringOrdinal(found_name.data(), static_cast<int>(found_name.size()), name.data(),
                                static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
}

Handle create_temporary_file(const std::wstring& directory, DWORD attributes) {
    // DELETE is needed for the rename and for delete_on_close, WRITE_DAC for copy_access_list. The
    // directory must end in a backslash, since the name is appended as it is.
    return open_file(directory + wide_of(temporary_file_name), GENERIC_WRITE | DELETE | WRITE_DAC,
                     0, CREATE_NEW, attributes);
}

} // namespace fendix::platform
