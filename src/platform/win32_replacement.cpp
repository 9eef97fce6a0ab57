#include "win32_replacement.hpp"

#include "win32_calls.hpp"

#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fendix::platform {

namespace {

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

// So that the search never finds it while it waits to go. "Normal" stands only alone.
bool hide(HANDLE file, DWORD attributes) {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = (attributes & ~DWORD{FILE_ATTRIBUTE_NORMAL}) | FILE_ATTRIBUTE_HIDDEN;
    return win::set_file_information(file, FileBasicInfo, &basic, sizeof basic) != 0;
}

// Older headers lack the flags that Windows 10 added with win::file_rename_info_ex.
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
    const auto kind = target == Target::HeldOpen ? win::file_rename_info_ex : FileRenameInfo;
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

// A final path ("\\?\C:\...") in the form that the kernel itself takes ("\??\C:\...").
std::wstring system_form_of(std::wstring path) {
    constexpr std::wstring_view win32_prefix = L"\\\\?\\";
    constexpr std::wstring_view system_prefix = L"\\??\\";
    if (path.starts_with(win32_prefix)) {
        path.replace(0, win32_prefix.size(), system_prefix);
    }
    return path;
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
Cause last_error(std::string_view call) {
    return {call, static_cast<int>(GetLastError())};
}

class Win32Replacement final : public Replacement {
public:
    // `directory` is the final path of the directory, ending in "\\".
    Win32Replacement(std::wstring directory, Abilities& abilities, Handle file, bool keep_date)
        : directory_(std::move(directory)), abilities_(abilities), file_(std::move(file)),
          keep_date_(keep_date) {}
    Win32Replacement(const Win32Replacement&) = delete;
    Win32Replacement& operator=(const Win32Replacement&) = delete;
    ~Win32Replacement() override {
        if (!committed_) {
            static_cast<void>(delete_on_close(file_.get()));
        }
    }

    // A name that leads to a device, or through a link to another file, is not the file
    // that was found. One that a program has open for writing cannot be opened at all.
    Opening open_found(std::string_view name) override {
        found_name_ = wide_of(name);
        found_ = open_file(found_path(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
        if (!found_) {
            const DWORD error = GetLastError();
            if (error == ERROR_SHARING_VIOLATION) {
                return {Found::InUse, {.refusal = Refusal::InUse}};
            }
            return {Found::NotOpened, {"CreateFileW", static_cast<int>(error)}};
        }
        const auto state = state_of(found_.get());
        if (GetFileType(found_.get()) != FILE_TYPE_DISK ||
            !is_at(found_.get(), directory_, found_name_, NameCase::Exact) || !state ||
            !is_ordinary_file(state->information.dwFileAttributes)) {
            return {Found::NotOpened, {"CreateFileW", ERROR_FILE_NOT_FOUND}};
        }
        found_state_ = *state;
        if (is_read_only(found_state_.information.dwFileAttributes)) {
            return {Found::ReadOnly, {.refusal = Refusal::ReadOnly}};
        }
        // Another run may have taken the temporary name while it was made anew.
        if (is_encrypted() && !make_encrypted()) {
            return {Found::InUse, {.refusal = Refusal::TemporaryNameInUse}};
        }
        return {Found::Opened};
    }

    Count read(std::span<std::uint8_t> into) override {
        DWORD count = 0;
        if (win::read_file(found_.get(), into.data(), transfer_size(into.size()), &count) == 0) {
            return {std::nullopt, last_error("ReadFile")};
        }
        bytes_read_ += count;
        return {count};
    }

    Step write(std::span<const std::uint8_t> bytes) override {
        if (!write_all(file_.get(), bytes)) {
            return last_error("WriteFile");
        }
        return {};
    }

    Step commit() override {
        if (const Step sealed = seal(); !sealed) {
            return sealed;
        }
        return put_in_place();
    }

    // The written file is left open without sharing, as it was made: the rename goes through
    // its handle, and the name stays this run's until then.
    Step seal() override {
        if (!take_found_permissions()) {
            return last_error("SetSecurityInfo");
        }
        if (!carry_times()) {
            return last_error("SetFileTime");
        }
        return {};
    }

    // Windows lets a user flush files only one by one (a volume's flush takes an
    // administrator), so a file sealed to wait with others is flushed here, first, through
    // its own handle, as a file converted alone is: the folder's make_durable() has nothing
    // to add. A stop asked for while the bytes went to the disk still leaves the file as it
    // was. Once renamed, the file is flushed again, as MoveFileEx with
    // MOVEFILE_WRITE_THROUGH does, which is as far as a user can take its new name towards
    // the disk.
    Step put_in_place() override {
        if (win::flush_file_buffers(file_.get()) == 0) {
            return last_error("FlushFileBuffers");
        }
        if (!found_unchanged()) {
            return Cause{.refusal = Refusal::ChangedMeanwhile};
        }
        if (stop_requested()) {
            return Cause{.refusal = Refusal::Stopped};
        }
        if (!replace_found_file()) {
            return last_error("SetFileInformationByHandle");
        }
        // From here on the file is the found file's, and must never be deleted.
        committed_ = true;
        if (win::flush_file_buffers(file_.get()) == 0) {
            return last_error("FlushFileBuffers");
        }
        if (!file_.close()) {
            return last_error("CloseHandle");
        }
        return {};
    }

    FileId found_file() const override { return id_of(found_state_.information); }

    FileId made_file() const override {
        const auto made = information_of(file_.get());
        return made ? id_of(*made) : FileId{};
    }

private:
    [[nodiscard]] std::wstring found_path() const { return directory_ + found_name_; }

    // After the last write, and before the file takes the found name, so that no moment
    // shows the new bytes without the old date.
    [[nodiscard]] bool carry_times() const {
        const BY_HANDLE_FILE_INFORMATION& found = found_state_.information;
        return !keep_date_ || win::set_file_time(file_.get(), &found.ftLastAccessTime,
                                                 &found.ftLastWriteTime) != 0;
    }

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
    // shared for that, putting another file in its place. Opened around the seam: it only
    // reads, and a failure reads as a changed file, which the tests make by changing it.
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
    bool keep_date_;
};

} // namespace

std::unique_ptr<Replacement> make_replacement_in(std::wstring directory, Abilities& abilities,
                                                 Handle file, const Settings& settings) {
    return std::make_unique<Win32Replacement>(std::move(directory), abilities, std::move(file),
                                              settings.keep_date);
}

} // namespace fendix::platform
