// The folders of Windows, and the search in them. Names are UTF-8 inside the program and
// UTF-16 for the system.
#include "directory_search.hpp"
#include "platform.hpp"
#include "win32_calls.hpp"
#include "win32_files.hpp"
#include "win32_replacement.hpp"
#include "win32_support.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace fendix::platform {

namespace {

struct SearchCloser {
    void operator()(HANDLE search) const { FindClose(search); }
};
using SearchHandle = std::unique_ptr<void, SearchCloser>;

// What an entry is that the search never finds, or None for one that it may find.
PassedOver kind_of_entry(const WIN32_FIND_DATAW& entry) {
    const DWORD attributes = entry.dwFileAttributes;
    if (is_link_or_special(attributes, entry.dwReserved0)) {
        return IsReparseTagNameSurrogate(entry.dwReserved0) ? PassedOver::Link : PassedOver::Other;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return PassedOver::Directory;
    }
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
        return PassedOver::Device;
    }
    if ((attributes & FILE_ATTRIBUTE_SYSTEM) != 0) {
        return PassedOver::System;
    }
    if ((attributes & FILE_ATTRIBUTE_HIDDEN) != 0) {
        return PassedOver::Hidden;
    }
    return is_ordinary_file(attributes) ? PassedOver::None : PassedOver::Other;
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

// How long a run waits before it looks again whether the folder is free: the lock file of
// another run cannot be waited on, only tried.
constexpr DWORD turn_poll_milliseconds = 20;

class Win32Reading final : public Reading {
public:
    explicit Win32Reading(Handle file) : file_(std::move(file)) {}

    std::optional<std::size_t> read(std::span<std::uint8_t> into) override {
        DWORD count = 0;
        if (win::read_file(file_.get(), into.data(), transfer_size(into.size()), &count) == 0) {
            return std::nullopt;
        }
        return count;
    }

private:
    Handle file_;
};

class Win32Directory final : public Directory {
public:
    // `path` is the directory's final path, ending in "\\", and `volume` the serial number
    // of its volume. Names are opened through the path, so that the system neither cuts a
    // trailing dot or blank off a name, which would lead to another file, nor stops at 260
    // characters.
    Win32Directory(std::wstring path, std::uint64_t volume)
        : path_(std::move(path)), volume_(volume) {}

    // Every name is asked for and matched here, by the same rules as on any other system:
    // the system's own matching would also take the short 8.3 names, so that "*.TXT"
    // found "LETTER.TXTOLD" through its short name "LETTER~1.TXT". The directory is read
    // once, whole, for every pattern the run searches it with. A folder that has gone
    // since it was opened is not there. An argument names an entry exactly only in the
    // case the folder lists it in: where a folder tells names apart by case, "notes.txt"
    // is not "NOTES.TXT", and anywhere else the pattern finds the file in any case.
    SearchStart find_first(std::string_view given) override {
        if (!entries_) {
            if (const Listing listing = read_listing(); listing != Listing::Read) {
                return {listing, nullptr};
            }
        }
        return entries_->search(
            given, [&](const std::string& /*name*/, const std::wstring& wide_name) {
                return is_own_output(path_ + wide_name, own_output_) ? PassedOver::OwnOutput
                                                                     : PassedOver::None;
            });
    }

    // The lock file is open without sharing for the run's turn, and the system removes it
    // when it is closed, even when the run is ended by force, so that it never stays
    // behind. Only a user who may create files in the folder can make it.
    Turn take_turn() override {
        if (turn_) {
            return Turn::Taken;
        }
        const std::wstring lock_path = path_ + wide_of(run_lock_file_name);
        Handle lock = open_file(lock_path, GENERIC_WRITE | DELETE, 0, CREATE_NEW,
                                FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE);
        if (!lock && GetLastError() == ERROR_FILE_EXISTS) {
            lock = open_file(lock_path, GENERIC_WRITE | DELETE, 0, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT);
            // A lock file left by a power cut is taken as it stands; anyone else's file
            // under the name is left alone, and the folder counts as one without locks.
            if (lock && !is_left_lock_file(lock.get())) {
                lock = Handle{INVALID_HANDLE_VALUE};
            }
        }
        // Another run's lock file is open without sharing, or just being removed.
        if (!lock && (GetLastError() == ERROR_SHARING_VIOLATION ||
                      (GetLastError() == ERROR_ACCESS_DENIED && lock_file_seen(lock_path)))) {
            return Turn::Busy;
        }
        // Where the lock file cannot be made the folder cannot be locked, and the run goes
        // on; its temporary file then keeps runs apart as far as it can.
        turn_.emplace(std::move(lock));
        return Turn::Taken;
    }

    bool wait_for_turn() override {
        while (take_turn() == Turn::Busy) {
            if (stop_requested()) {
                return false;
            }
            Sleep(turn_poll_milliseconds);
        }
        return true;
    }

    void end_turn() override { turn_.reset(); }

    Made make_replacement(const Settings& settings) override {
        if (take_turn() == Turn::Busy) {
            return {nullptr, {.refusal = Refusal::DirectoryInUse}};
        }
        if (!remove_leftover()) {
            return {nullptr, {.refusal = Refusal::TemporaryNameInUse}};
        }
        Handle file = create_temporary_file(path_, FILE_ATTRIBUTE_NORMAL);
        if (!file) {
            return {nullptr, {"CreateFileW", static_cast<int>(GetLastError())}};
        }
        return {make_replacement_in(path_, abilities_, std::move(file), settings)};
    }

    // By the rules by which a replacement opens the found file, but shared with writers,
    // whom a look at the file must not keep out.
    std::unique_ptr<Reading> open_to_read(std::string_view name) override {
        const std::wstring wide_name = wide_of(name);
        Handle file = open_file(path_ + wide_name, GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
        if (!file) {
            return nullptr;
        }
        const auto information = information_of(file.get());
        if (GetFileType(file.get()) != FILE_TYPE_DISK ||
            !is_at(file.get(), path_, wide_name, NameCase::Exact) || !information ||
            !is_ordinary_file(information->dwFileAttributes)) {
            return nullptr;
        }
        return std::make_unique<Win32Reading>(std::move(file));
    }

    // Opened around the seam, as it only asks; a link that Wine shows as a file is not the
    // file it leads to, which the conversion then refuses to open.
    std::optional<FileId> file_id(std::string_view name) override {
        const std::wstring wide_name = wide_of(name);
        const Handle file{CreateFileW((path_ + wide_name).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr)};
        const auto information = file ? information_of(file.get()) : std::nullopt;
        if (!information || !is_at(file.get(), path_, wide_name, NameCase::Exact)) {
            return std::nullopt;
        }
        return id_of(*information);
    }

    // Each file goes alone: a batch would save no flush, as a user may flush files only one
    // by one; only one file of a folder could wait, as the temporary file's one name is the
    // folder's, open without sharing; and every waiting file would keep Windows programs
    // from writing it, which then get a sharing violation where on Linux they would wait.
    // The steps of a batch still work when called.
    std::size_t batch_room() override { return 1; }
    // The final path names the folder, whatever path led to it.
    FileId identity() const override { return {0, std::hash<std::wstring>{}(path_)}; }
    std::uint64_t file_system() const override { return volume_; }
    // Each sealed file's bytes go to the disk through its own handle, first thing in its
    // put_in_place(), before the check and the rename: a user cannot flush a volume.
    Step make_durable() override { return {}; }
    // Windows documents no flush of a folder's names, which NTFS keeps in its journal:
    // each file put in place here was flushed again after its rename, as far as a user can
    // take its new name towards the disk.
    Step flush() override { return {}; }

private:
    // A leftover of an interrupted run goes, unless another run has it open (the open
    // without sharing fails then), it is read-only, hidden or a system file, as on DOS, or
    // a link to one. A link is opened as itself, never followed. One that is another name
    // of some file (a hard link) goes too: its bytes stay under that name. Its name may be
    // in any case.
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
               !is_read_only(information->dwFileAttributes) &&
               is_at(leftover.get(), path_, temporary_name, NameCase::Any) &&
               delete_on_close(leftover.get());
    }

    // Empty, hidden and with one name, as only a run makes it; it goes when it is closed.
    static bool is_left_lock_file(HANDLE lock) {
        const auto information = information_of(lock);
        return information && information->nFileSizeHigh == 0 && information->nFileSizeLow == 0 &&
               information->nNumberOfLinks == 1 &&
               (information->dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0 &&
               (information->dwFileAttributes &
                (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
               delete_on_close(lock);
    }

    static bool lock_file_seen(const std::wstring& lock_path) {
        return GetFileAttributesW(lock_path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    Listing read_listing() {
        WIN32_FIND_DATAW entry{};
        const HANDLE first = FindFirstFileW((path_ + L"*").c_str(), &entry);
        ListedEntries<std::wstring>::Reading read;
        if (first != INVALID_HANDLE_VALUE) {
            const SearchHandle search{first};
            do {
                std::string name = utf8_of(entry.cFileName);
                if (const PassedOver kind = kind_of_entry(entry); kind == PassedOver::None) {
                    read.add_found(std::move(name), entry.cFileName);
                } else {
                    read.add_passed_over(std::move(name), kind);
                }
            } while (FindNextFileW(search.get(), &entry) != 0);
            if (GetLastError() != ERROR_NO_MORE_FILES) {
                return Listing::Unreadable;
            }
        } else if (const DWORD error = GetLastError(); error != ERROR_FILE_NOT_FOUND) {
            return is_missing(error) ? Listing::Missing : Listing::Unreadable;
        }
        entries_.emplace(std::move(read));
        own_output_ = own_output_files();
        return Listing::Read;
    }

    std::wstring path_;
    std::uint64_t volume_;
    // The open lock file while it is the run's turn here.
    std::optional<Handle> turn_;
    Abilities abilities_;
    // Each name with the system's own spelling of it.
    std::optional<ListedEntries<std::wstring>> entries_;
    std::vector<BY_HANDLE_FILE_INFORMATION> own_output_;
};

} // namespace

PatternParts split_pattern(std::string_view pattern) {
    // Both slashes separate directories, and "C:" alone is the drive's current directory.
    return split_after_last(pattern, "\\/:");
}

// Only a folder that is not there, or a file in the place of one, counts as a search that
// finds nothing.
DirectoryOpening open_directory(std::string_view path) {
    const std::wstring given = path.empty() ? L"." : wide_of(path);
    const Handle directory = open_file(given, FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (!directory) {
        const DWORD error = GetLastError();
        return {is_missing(error) ? Listing::Missing : Listing::Unreadable,
                nullptr,
                {"CreateFileW", static_cast<int>(error)}};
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
    return {Listing::Read, std::make_unique<Win32Directory>(std::move(final_path),
                                                            information->dwVolumeSerialNumber)};
}

} // namespace fendix::platform
