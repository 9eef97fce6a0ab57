// What the replacement and the directory on Windows both do with the directory's files:
// what they learn it allows, which files are ordinary ones, where a file truly is, and the
// temporary file.
#pragma once

#include "platform.hpp"
#include "win32_support.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace fendix::platform {

struct LocalMemoryFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};

// What the directory's file system allows, learnt from the first file that needs it and not
// asked again: the answer holds for the whole run.
struct Abilities {
    bool rename_over_held_file = true;
    std::optional<bool> keeps_permissions;
};

// Neither hidden nor a system file, a folder or a device, as the DOS search found them.
bool is_ordinary_file(DWORD attributes);

// A link (symbolic link, junction, mount point) or a special file. Other reparse points
// hold ordinary files whose bytes the system keeps in its own way: deduplicated, or in
// the cloud.
bool is_link_or_special(DWORD attributes, DWORD reparse_tag);

bool is_read_only(DWORD attributes);

Handle open_file(const std::wstring& path, DWORD access, DWORD sharing, DWORD disposition,
                 DWORD flags_and_attributes);

std::optional<BY_HANDLE_FILE_INFORMATION> information_of(HANDLE file);

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b);

inline FileId id_of(const BY_HANDLE_FILE_INFORMATION& information) {
    return {information.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) |
                information.nFileIndexLow};
}

// Through the file's own handle, so that exactly this file goes, once the handle is closed,
// whatever has its name by then.
bool delete_on_close(HANDLE file);

// The path of the file itself, after every link on the way to it, or nothing. Some
// network drives cannot give the normalized path, only the one the file was opened by.
std::wstring final_path_of(HANDLE file);

enum class NameCase { Exact, Any };

// Whether the file is `name` in `directory` (a final path ending in "\\") itself, not one
// elsewhere that a link there leads to: Wine follows a symbolic link to a file without a
// word, and removing through such a handle removes the file the link points to. The
// directory, and unless told otherwise the name, must match exactly: both are spelled
// as the file system spells them, and a link may lead to a name that differs in case
// only.
bool is_at(HANDLE file, std::wstring_view directory, std::wstring_view name, NameCase name_case);

// Always a new file, opened without sharing, so that a second run finds it in use, and
// able to take the found file's permissions.
Handle create_temporary_file(const std::wstring& directory, DWORD attributes);

} // namespace fendix::platform
