// The Windows calls through which a found file becomes its replacement, each of which can
// fail in ways that decide whether a file is lost. fendix.exe links win32_calls.cpp, which
// makes them; a test build of the program links a substitute that fails any of them on
// demand.
// The calls that only ask (the information, final path and volume of a file, the listing)
// are made directly: a failure of theirs reads as a file that has changed or is not there,
// which the tests make for real. So is the closing of a handle whose file was only read,
// which has nothing to lose (see Handle).
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <aclapi.h>

namespace fendix::platform::win {

// The rename that can go over a file held open, which Windows 10 added; older headers lack
// its name.
inline constexpr auto file_rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

HANDLE create_file(const wchar_t* path, DWORD access, DWORD sharing, DWORD disposition,
                   DWORD flags_and_attributes);
BOOL read_file(HANDLE file, void* into, DWORD size, DWORD* count);
BOOL write_file(HANDLE file, const void* bytes, DWORD size, DWORD* count);
BOOL flush_file_buffers(HANDLE file);
// Renames (FileRenameInfo, FileRenameInfoEx) and marks for deletion (FileDispositionInfo).
BOOL set_file_information(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information,
                          DWORD size);
// Sets the last access and last write times, leaving the creation time.
BOOL set_file_time(HANDLE file, const FILETIME* access, const FILETIME* write);
BOOL close_handle(HANDLE handle);
// The security descriptor's parts that `what` names; the descriptor is freed with
// LocalFree. Both return the call's error, ERROR_SUCCESS when it was done.
DWORD get_security_info(HANDLE file, SECURITY_INFORMATION what, PACL* dacl,
                        PSECURITY_DESCRIPTOR* descriptor);
DWORD set_security_info(HANDLE file, SECURITY_INFORMATION what, PACL dacl);

} // namespace fendix::platform::win
