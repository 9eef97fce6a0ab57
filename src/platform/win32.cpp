// The platform on Windows. Names are UTF-8 inside the program and UTF-16 for the system.
#include "platform.hpp"
#include "shared.hpp"
#include "win32_calls.hpp"
#include "win32_support.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <shellapi.h>

namespace fendix::platform {

namespace {

struct SearchCloser {
    void operator()(HANDLE search) const { FindClose(search); }
};
using SearchHandle = std::unique_ptr<void, SearchCloser>;

struct LocalMemoryFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};

// What the DOS search with no attribute bits finds: ordinary and read-only files.
constexpr DWORD never_found = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;

bool is_ordinary_file(DWORD attributes) {
    return (attributes & never_found) == 0;
}

// Reparse points that are no ordinary file: sockets, the FIFOs and devices of Linux
// programs, and app execution aliases. Older headers lack their names.
constexpr std::array<DWORD, 5> special_file_tags{
    0x8000001B, // IO_REPARSE_TAG_APPEXECLINK
    0x80000023, // IO_REPARSE_TAG_AF_UNIX
    0x80000024, // IO_REPARSE_TAG_LX_FIFO
    0x80000025, // IO_REPARSE_TAG_LX_CHR
    0x80000026, // IO_REPARSE_TAG_LX_BLK
};

// A link (symbolic link, junction, mount point) or a special file. Other reparse points
// hold ordinary files whose bytes the system keeps in its own way: deduplicated, or in
// the cloud.
bool is_link_or_special(DWORD attributes, DWORD reparse_tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (IsReparseTagNameSurrogate(reparse_tag) ||
            std::find(special_file_tags.begin(), special_file_tags.end(), reparse_tag) !=
                special_file_tags.end());
}

bool is_found(const WIN32_FIND_DATAW& entry) {
    return is_ordinary_file(entry.dwFileAttributes) &&
           !is_link_or_special(entry.dwFileAttributes, entry.dwReserved0);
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

std::uint64_t size_of(const BY_HANDLE_FILE_INFORMATION& information) {
    return (std::uint64_t{information.nFileSizeHigh} << 32U) | information.nFileSizeLow;
}

bool same_time(const FILETIME& a, const FILETIME& b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// What tells whether a file is still the one it was: the last write time and size for its
// bytes, the attributes, and the change time for anything else done to it, such as its
// permissions.
struct FileState {
    BY_HANDLE_FILE_INFORMATION information;
    LARGE_INTEGER change_time;
};

std::optional<FileState> state_of(HANDLE file) {
    const auto information = information_of(file);
    FILE_BASIC_INFO basic{};
    if (!information ||
        GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) == 0) {
        return std::nullopt;
    }
    return FileState{*information, basic.ChangeTime};
}

bool same_state(const FileState& a, const FileState& b) {
    return same_file(a.information, b.information) &&
           size_of(a.information) == size_of(b.information) &&
           same_time(a.information.ftLastWriteTime, b.information.ftLastWriteTime) &&
           a.information.dwFileAttributes == b.information.dwFileAttributes &&
           a.change_time.QuadPart == b.change_time.QuadPart;
}

// Through the file's own handle, so that exactly this file goes, once the handle is closed,
// whatever has its name by then.
bool delete_on_close(HANDLE file) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    constexpr DWORD size = sizeof disposition;
    return win::set_file_information(file, FileDispositionInfo, &disposition, size) != 0;
}

// So that the search never finds it while it waits to go. "Normal" stands only alone.
bool hide(HANDLE file, DWORD attributes) {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = (attributes & ~DWORD{FILE_ATTRIBUTE_NORMAL}) | FILE_ATTRIBUTE_HIDDEN;
    return win::set_file_information(file, FileBasicInfo, &basic, sizeof basic) != 0;
}

// Older headers lack the name of the class, and the flag that Windows 10 added with it.
constexpr auto file_rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD rename_flag_replace_if_exists = 0x1;
constexpr DWORD rename_flag_posix_semantics = 0x2;

// What stands under the new name: the found file, still held open or closed, or nothing,
// which a file saved there meanwhile must not lose.
enum class Target { HeldOpen, Closed, Absent };

// Through the file's own handle too, so that the name goes to exactly the file that was
// written, which no other run could open meanwhile. `path` is the kernel's form of the new
// name's path. A target held open can only be replaced with the semantics of POSIX, which
// Windows 10 has on NTFS; elsewhere the call fails as one that the system does not know.
// Returns the call's error, ERROR_SUCCESS when it was done.
DWORD rename_over(HANDLE file, std::wstring_view path, Target target) {
    const std::size_t path_bytes = path.size() * sizeof(wchar_t);
    std::vector<std::byte> buffer(offsetof(FILE_RENAME_INFO, FileName) + path_bytes +
                                  sizeof(wchar_t));
    FILE_RENAME_INFO header{};
    if (target == Target::HeldOpen) {
        header.Flags = rename_flag_replace_if_exists | rename_flag_posix_semantics;
    } else {
        header.ReplaceIfExists = target == Target::Closed ? TRUE : FALSE;
    }
    header.RootDirectory = nullptr;
    header.FileNameLength = static_cast<DWORD>(path_bytes);
    std::memcpy(buffer.data(), &header, offsetof(FILE_RENAME_INFO, FileName));
    std::memcpy(buffer.data() + offsetof(FILE_RENAME_INFO, FileName), path.data(), path_bytes);
    const auto kind = target == Target::HeldOpen ? file_rename_info_ex : FileRenameInfo;
    const auto size = static_cast<DWORD>(buffer.size());
    return win::set_file_information(file, kind, buffer.data(), size) != 0 ? ERROR_SUCCESS
                                                                           : GetLastError();
}

// What Windows before 10, other file systems than NTFS and Wine answer to a rename over a
// file held open.
bool is_unknown_call(DWORD error) {
    return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_INVALID_FUNCTION;
}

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
        path.resize(std::max<std::size_t>(size, 2 * path.size()));
    }
}

// The path of the file itself, after every link on the way to it, or nothing. Some
// network drives cannot give the normalized path, only the one the file was opened by.
std::wstring final_path_of(HANDLE file) {
    std::wstring path = final_path_of(file, FILE_NAME_NORMALIZED);
    return path.empty() ? final_path_of(file, FILE_NAME_OPENED) : path;
}

// A final path ("\\?\C:\...") in the form that the kernel itself takes ("\??\C:\...").
std::wstring system_form_of(std::wstring path) {
    constexpr std::wstring_view win32_prefix = L"\\\\?\\";
    constexpr std::wstring_view system_prefix = L"\\??\\";
    if (path.starts_with(win32_prefix)) {
        path.replace(0, win32_prefix.size(), system_prefix);
    }
    return path;
}

enum class NameCase { Exact, Any };

// Whether the file is `name` in `directory` (a final path ending in "\\") itself, not one
// elsewhere that a link there leads to: Wine follows a symbolic link to a file without a
// word, and removing through such a handle removes the file the link points to. The
// directory, and unless told otherwise the name, must match exactly: both are spelled
// as the file system spells them, and a link may lead to a name that differs in case
// only.
bool is_at(HANDLE file, std::wstring_view directory, std::wstring_view name, NameCase name_case) {
    const std::wstring found = final_path_of(file);
    if (found.size() != directory.size() + name.size() || !found.starts_with(directory)) {
        return false;
    }
    const std::wstring_view found_name = std::wstring_view(found).substr(directory.size());
    if (name_case == NameCase::Exact) {
        return found_name == name;
    }
    return CompareStringOrdinal(found_name.data(), static_cast<int>(found_name.size()), name.data(),
                                static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
}

DWORD reparse_tag_of(HANDLE file) {
    FILE_ATTRIBUTE_TAG_INFO information{};
    if (GetFileInformationByHandleEx(file, FileAttributeTagInfo, &information,
                                     sizeof information) == 0) {
        return 0;
    }
    return information.ReparseTag;
}

// What a directory that cannot be opened, or a name in it, says when it is not there: no
// such file or folder, a name no file could have, or no such drive. A path too long for
// the system is there, only out of its reach: a folder that cannot be read.
bool is_missing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_INVALID_NAME || error == ERROR_INVALID_DRIVE || error == ERROR_DIRECTORY;
}

// Always a new file, opened without sharing, so that a second run finds it in use, and
// able to take the found file's permissions.
Handle create_temporary_file(const std::wstring& directory, DWORD attributes) {
    return open_file(directory + wide_of(temporary_file_name), GENERIC_WRITE | DELETE | WRITE_DAC,
                     0, CREATE_NEW, attributes);
}

// Whether the file's volume keeps permissions at all: FAT and exFAT have none to carry
// over. Where it cannot be told, they are carried over.
bool keeps_permissions(HANDLE file) {
    DWORD flags = 0;
    const BOOL told =
        GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0);
    return told == 0 || (flags & FILE_PERSISTENT_ACLS) != 0;
}

// Gives `to` the access list of `from`, as ReplaceFileW keeps it: with it protected from
// the folder's inherited entries where it was, and taking them anew where it was not.
bool copy_access_list(HANDLE from, HANDLE to) {
    PACL access_list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (win::get_security_info(from, DACL_SECURITY_INFORMATION, &access_list, &descriptor) !=
        ERROR_SUCCESS) {
        return false;
    }
    const std::unique_ptr<void, LocalMemoryFreer> owned{descriptor};
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (GetSecurityDescriptorControl(descriptor, &control, &revision) == 0) {
        return false;
    }
    const SECURITY_INFORMATION inheritance = (control & SE_DACL_PROTECTED) != 0
                                                 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                 : UNPROTECTED_DACL_SECURITY_INFORMATION;
    return win::set_security_info(to, DACL_SECURITY_INFORMATION | inheritance, access_list) ==
           ERROR_SUCCESS;
}

// The temporary file, open without sharing from its creation until it has replaced the
// found file, so that no other run can take it over in between; and the found file, open
// from before it is read until it has been replaced, shared for reading and renaming only,
// so that nothing can write it meanwhile and the replacement can go over it while it is
// still open.
// What the directory's file system allows, learnt from the first file that needs it and not
// asked again: the answer holds for the whole run.
struct Abilities {
    bool rename_over_held_file = true;
    std::optional<bool> keeps_permissions;
};

class Win32Replacement final : public Replacement {
public:
    // `directory` is the final path of the directory, ending in "\\".
    Win32Replacement(std::wstring directory, Abilities& abilities, Handle file)
        : directory_(std::move(directory)), abilities_(abilities), file_(std::move(file)) {}
    Win32Replacement(const Win32Replacement&) = delete;
    Win32Replacement& operator=(const Win32Replacement&) = delete;
    ~Win32Replacement() override {
        if (!committed_) {
            static_cast<void>(delete_on_close(file_.get()));
        }
    }

    // A name that leads to a device, or through a link to another file, is not the file
    // that was found. One that a program has open for writing cannot be opened at all.
    Found open_found(std::string_view name) override {
        found_name_ = wide_of(name);
        found_ = open_file(found_path(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
        if (!found_) {
            return GetLastError() == ERROR_SHARING_VIOLATION ? Found::InUse : Found::NotOpened;
        }
        const auto state = state_of(found_.get());
        if (GetFileType(found_.get()) != FILE_TYPE_DISK ||
            !is_at(found_.get(), directory_, found_name_, NameCase::Exact) || !state ||
            !is_ordinary_file(state->information.dwFileAttributes)) {
            return Found::NotOpened;
        }
        found_state_ = *state;
        if (is_read_only(found_state_.information.dwFileAttributes)) {
            return Found::ReadOnly;
        }
        // Another run may have taken the temporary name while it was made anew.
        if (is_encrypted() && !make_encrypted()) {
            return Found::InUse;
        }
        return Found::Opened;
    }

    std::optional<std::size_t> read(std::span<std::uint8_t> into) override {
        DWORD count = 0;
        if (win::read_file(found_.get(), into.data(), transfer_size(into.size()), &count) == 0) {
            return std::nullopt;
        }
        bytes_read_ += count;
        return count;
    }

    bool write(std::span<const std::uint8_t> bytes) override {
        return write_all(file_.get(), bytes);
    }

    // A stop asked for while the bytes went to the disk still leaves the file as it was.
    bool commit() override {
        if (!take_found_permissions() || win::flush_file_buffers(file_.get()) == 0 ||
            !found_unchanged() || stop_requested() || !replace_found_file()) {
            return false;
        }
        // From here on the file is the found file's, and must never be deleted.
        committed_ = true;
        return win::flush_file_buffers(file_.get()) != 0 && file_.close();
    }

    // Windows flushes each file on its own: a folder never asks for a batch.
    bool seal() override { return false; }
    bool put_in_place() override { return false; }
    FileId found_file() const override {
        const BY_HANDLE_FILE_INFORMATION& found = found_state_.information;
        return {found.dwVolumeSerialNumber,
                (static_cast<std::uint64_t>(found.nFileIndexHigh) << 32) | found.nFileIndexLow};
    }

private:
    [[nodiscard]] std::wstring found_path() const { return directory_ + found_name_; }

    // The converted file is given no wider access than the found file had: where its
    // permissions cannot be carried over, it does not replace it.
    bool take_found_permissions() {
        if (!abilities_.keeps_permissions) {
            abilities_.keeps_permissions = keeps_permissions(found_.get());
        }
        return !*abilities_.keeps_permissions || copy_access_list(found_.get(), file_.get());
    }

    [[nodiscard]] bool is_encrypted() const {
        return (found_state_.information.dwFileAttributes & FILE_ATTRIBUTE_ENCRYPTED) != 0;
    }

    // A file is encrypted from its creation on: the temporary file of an encrypted file is
    // made again, empty and encrypted, so that its converted bytes are encrypted as they
    // are written.
    bool make_encrypted() {
        if (!delete_on_close(file_.get())) {
            return false;
        }
        file_ = Handle{INVALID_HANDLE_VALUE};
        file_ = create_temporary_file(directory_, FILE_ATTRIBUTE_ENCRYPTED);
        return static_cast<bool>(file_);
    }

    // Whether the found name still holds the file that was opened under it, as it was
    // then, and all of it has been read: a file saved under the name, written to, cut
    // short or changed in any other way meanwhile keeps what was done to it. Asked of the
    // name, not of the open file, which another program may rename away, since it is
    // shared for that, putting another file in its place.
    [[nodiscard]] bool found_unchanged() const {
        const Handle now{CreateFileW(found_path().c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                     nullptr)};
        const auto state = now ? state_of(now.get()) : std::nullopt;
        return state && same_state(*state, found_state_) &&
               bytes_read_ == size_of(found_state_.information);
    }

    // While the found file is still held open, so that nothing can have written it since
    // the check. Where that cannot be done, it is closed first and checked once more, and
    // only a program that writes or renames it in the moment between that check and the
    // rename goes unseen.
    bool replace_found_file() {
        const std::wstring target = system_form_of(found_path());
        if (abilities_.rename_over_held_file) {
            const DWORD error = rename_over(file_.get(), target, Target::HeldOpen);
            if (error == ERROR_SUCCESS) {
                return true;
            }
            if (!is_unknown_call(error)) {
                return false;
            }
            abilities_.rename_over_held_file = false;
        }
        if (!found_.close() || !found_unchanged()) {
            return false;
        }
        const DWORD error = rename_over(file_.get(), target, Target::Closed);
        return error == ERROR_SUCCESS ||
               (error == ERROR_ACCESS_DENIED && replace_found_file_held_by_readers(target));
    }

    // Without the semantics of POSIX no file can be renamed over one that another program
    // holds open. Where every program that has it open shares deleting it, as readers
    // that welcome a replacement do, it can still be moved aside, unchanged, to its name
    // with ".alt" added, and the converted file put under the freed name; there a file
    // saved meanwhile is never overwritten. In the moment between the two renames the
    // name holds nothing, and the old bytes are under that other name: never under the
    // temporary name, which the next run would remove. The file moved aside is hidden and
    // goes once the last reader closes it; when the converted file cannot be put in its
    // place, it is moved back. Like the found file, it is opened so that no program can
    // write it meanwhile, and not at all while one could.
    bool replace_found_file_held_by_readers(const std::wstring& target) {
        constexpr std::wstring_view moved_aside = L".alt";
        const Handle old = open_file(
            found_path(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
            FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
        const auto state = old ? state_of(old.get()) : std::nullopt;
        if (!state || !same_state(*state, found_state_) ||
            rename_over(old.get(), system_form_of(found_path() + std::wstring(moved_aside)),
                        Target::Absent) != ERROR_SUCCESS) {
            return false;
        }
        if (rename_over(file_.get(), target, Target::Absent) != ERROR_SUCCESS) {
            static_cast<void>(rename_over(old.get(), target, Target::Absent));
            return false;
        }
        static_cast<void>(hide(old.get(), state->information.dwFileAttributes));
        static_cast<void>(delete_on_close(old.get()));
        return true;
    }

    std::wstring directory_;
    Abilities& abilities_;
    Handle file_;
    std::wstring found_name_;
    Handle found_{INVALID_HANDLE_VALUE};
    FileState found_state_{};
    std::uint64_t bytes_read_ = 0;
    bool committed_ = false;
};

// The program's own standard output and error, where they are files. The search never
// yields them: `fendix *.* > log.txt` would convert its own log, or stop at it, open.
std::vector<BY_HANDLE_FILE_INFORMATION> own_output_files() {
    std::vector<BY_HANDLE_FILE_INFORMATION> files;
    for (const DWORD stream : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE handle = GetStdHandle(stream);
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
            GetFileType(handle) != FILE_TYPE_DISK) {
            continue;
        }
        if (const auto information = information_of(handle)) {
            files.push_back(*information);
        }
    }
    return files;
}

// Opened for its attributes only and shared every way, so that the log's own open
// handle does not stand in the way.
bool is_own_output(const std::wstring& path,
                   const std::vector<BY_HANDLE_FILE_INFORMATION>& own_output) {
    if (own_output.empty()) {
        return false;
    }
    const Handle file = open_file(path, FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    const auto information = file ? information_of(file.get()) : std::nullopt;
    return information && std::any_of(own_output.begin(), own_output.end(),
                                      [&](const BY_HANDLE_FILE_INFORMATION& own) {
                                          return same_file(*information, own);
                                      });
}

class Win32Directory final : public Directory {
public:
    // `path` is the directory's final path, ending in "\\". Names are opened through it,
    // so that the system neither cuts a trailing dot or blank off a name, which would
    // lead to another file, nor stops at 260 characters.
    explicit Win32Directory(std::wstring path) : path_(std::move(path)) {}

    // Every name is asked for and matched here, by the same rules as on any other system:
    // the system's own matching would also take the short 8.3 names, so that "*.TXT"
    // found "LETTER.TXTOLD" through its short name "LETTER~1.TXT". The directory is read
    // once, whole, for every pattern the run searches it with. A folder that has gone
    // since it was opened is not there. An argument names an entry exactly only in the
    // case the folder lists it in: where a folder tells names apart by case, "notes.txt"
    // is not "NOTES.TXT", and anywhere else the pattern finds the file in any case.
    SearchStart find_first(std::string_view given) override {
        if (!names_) {
            if (const Listing listing = read_listing(); listing != Listing::Read) {
                return {listing, nullptr};
            }
        }
        return {Listing::Read, names_->search(given, [&](std::size_t at) {
                    return !is_own_output(path_ + wide_names_[at], own_output_);
                })};
    }

    std::unique_ptr<Replacement> make_replacement() override {
        if (!remove_leftover()) {
            return nullptr;
        }
        Handle file = create_temporary_file(path_, FILE_ATTRIBUTE_NORMAL);
        if (!file) {
            return nullptr;
        }
        return std::make_unique<Win32Replacement>(path_, abilities_, std::move(file));
    }

    // Each file goes on its own: it is renamed over the found file before its last flush,
    // so that a flush of many at once would come after every rename.
    std::size_t batch_room() override { return 1; }
    // The final path names the folder, whatever path led to it.
    FileId identity() const override { return {0, std::hash<std::wstring>{}(path_)}; }
    bool make_durable() override { return false; }
    bool flush() override { return false; }

private:
    // A leftover of an interrupted run goes, unless another run has it open (the open
    // without sharing fails then), it is read-only, hidden or a system file, as on DOS,
    // it is another name of some file (a hard link) or a link to one. A link is opened as
    // itself, never followed. Its name may be in any case.
    bool remove_leftover() const {
        const std::wstring temporary_name = wide_of(temporary_file_name);
        const Handle leftover = open_file(path_ + temporary_name, DELETE | FILE_READ_ATTRIBUTES, 0,
                                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
        if (!leftover) {
            return GetLastError() == ERROR_FILE_NOT_FOUND;
        }
        const auto information = information_of(leftover.get());
        return information && is_ordinary_file(information->dwFileAttributes) &&
               !is_link_or_special(information->dwFileAttributes, reparse_tag_of(leftover.get())) &&
               !is_read_only(information->dwFileAttributes) && information->nNumberOfLinks == 1 &&
               is_at(leftover.get(), path_, temporary_name, NameCase::Any) &&
               delete_on_close(leftover.get());
    }

    Listing read_listing() {
        WIN32_FIND_DATAW entry{};
        const HANDLE first = FindFirstFileW((path_ + L"*").c_str(), &entry);
        std::vector<std::string> names;
        std::vector<std::wstring> wide_names;
        std::vector<std::string> passed_over;
        if (first != INVALID_HANDLE_VALUE) {
            const SearchHandle search{first};
            do {
                std::string name = utf8_of(entry.cFileName);
                if (is_found(entry) && !is_temporary_name(name)) {
                    names.push_back(std::move(name));
                    wide_names.emplace_back(entry.cFileName);
                } else {
                    passed_over.push_back(std::move(name));
                }
            } while (FindNextFileW(search.get(), &entry) != 0);
            if (GetLastError() != ERROR_NO_MORE_FILES) {
                return Listing::Unreadable;
            }
        } else if (const DWORD error = GetLastError(); error != ERROR_FILE_NOT_FOUND) {
            return is_missing(error) ? Listing::Missing : Listing::Unreadable;
        }
        names_.emplace(std::move(names), std::move(passed_over));
        wide_names_ = std::move(wide_names);
        own_output_ = own_output_files();
        return Listing::Read;
    }

    std::wstring path_;
    Abilities abilities_;
    std::optional<ListedNames> names_;
    // In the order of names_.
    std::vector<std::wstring> wide_names_;
    std::vector<BY_HANDLE_FILE_INFORMATION> own_output_;
};

} // namespace

PatternParts split_pattern(std::string_view pattern) {
    // Both slashes separate directories, and "C:" alone is the drive's current directory.
    const std::size_t end = pattern.find_last_of("\\/:");
    if (end == std::string_view::npos) {
        return {"", pattern};
    }
    return {pattern.substr(0, end + 1), pattern.substr(end + 1)};
}

// Only a folder that is not there, or a file in the place of one, counts as a search that
// finds nothing.
DirectoryOpening open_directory(std::string_view path) {
    const std::wstring given = path.empty() ? L"." : wide_of(path);
    const Handle directory = open_file(given, FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (!directory) {
        return {is_missing(GetLastError()) ? Listing::Missing : Listing::Unreadable, nullptr};
    }
    const auto information = information_of(directory.get());
    if (!information) {
        return {Listing::Unreadable, nullptr};
    }
    if ((information->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return {Listing::Missing, nullptr};
    }
    std::wstring final_path = final_path_of(directory.get());
    if (final_path.empty()) {
        return {Listing::Unreadable, nullptr};
    }
    if (final_path.back() != L'\\') {
        final_path += L'\\';
    }
    return {Listing::Read, std::make_unique<Win32Directory>(std::move(final_path))};
}

// The C runtime's arguments are in the ANSI code page, which may lack a name's letters.
std::vector<std::string> command_line_arguments(int /*argc*/, char** /*argv*/) {
    int count = 0;
    const std::unique_ptr<LPWSTR, LocalMemoryFreer> arguments{
        CommandLineToArgvW(GetCommandLineW(), &count)};
    std::vector<std::string> result;
    for (int i = 1; arguments && i < count; ++i) {
        result.push_back(utf8_of(arguments.get()[i]));
    }
    return result;
}

std::uint64_t free_memory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status) == 0) {
        return 0;
    }
    return status.ullAvailPhys;
}

} // namespace fendix::platform
