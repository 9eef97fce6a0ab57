/*
 * Passes each call straight to Windows with the unvarying arguments filled in, and does nothing
 * afterwards, so GetLastError still holds the call's own error for the caller.
 */
#include "win32_calls.hpp"

namespace fendix::platform::win {

HANDLE create_file(const wchar_t* path, DWORD access, DWORD sharing, DWORD disposition,
                   DWORD flags_and_attributes) {
    // Null security attributes keep child processes from inheriting the handle; failure gives
    // INVALID_HANDLE_VALUE, not null.
    return CreateFileW(path, access, sharing, nullptr, disposition, flags_and_attributes, nullptr);
}

BOOL read_file(HANDLE file, void* into, DWORD size, DWORD* count) {
    // Without an OVERLAPPED, reading goes on from the handle's file pointer; at the end of a file
    // it succeeds with a count of 0.
    return ReadFile(file, into, size, count, nullptr);
}

BOOL write_file(HANDLE file, const void* bytes, DWORD size, DWORD* count) {
    return WriteFile(file, bytes, size, count, nullptr);
}

BOOL flush_file_buffers(HANDLE file) {
    return FlushFileBuffers(file);
}

BOOL set_file_information(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information,
                          DWORD size) {
    return SetFileInformationByHandle(file, kind, information, size);
}

BOOL set_file_time(HANDLE file, const FILETIME* access, const FILETIME* write) {
    return SetFileTime(file, nullptr, access, write);
}

BOOL close_handle(HANDLE handle) {
    return CloseHandle(handle);
}

DWORD get_security_info(HANDLE file, SECURITY_INFORMATION what, PACL* dacl,
                        PSECURITY_DESCRIPTOR* descriptor) {
    // The DACL points into the descriptor, so it must not be used once that is freed.
    return GetSecurityInfo(file, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr, descriptor);
}

DWORD set_security_info(HANDLE file, SECURITY_INFORMATION what, PACL dacl) {
    return SetSecurityInfo(file, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
}

} // namespace fendix::platform::win
