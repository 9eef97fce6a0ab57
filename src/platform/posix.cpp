// The platform on Linux and other POSIX systems.
#include "dos_wildcard.hpp"
#include "platform.hpp"
#include "posix_calls.hpp"
#include "posix_descriptor.hpp"
#include "shared.hpp"

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fendix::platform {

namespace {

// Opening never follows a symbolic link and never waits on a FIFO or a device.
constexpr int safe_open_flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr mode_t private_mode = S_IRUSR | S_IWUSR;
constexpr mode_t permission_bits = 07777;
constexpr mode_t any_write_bit = S_IWUSR | S_IWGRP | S_IWOTH;

// The system calls take a terminated string, which the name, a literal, has.
constexpr const char* temporary_name = temporary_file_name.data();
static_assert(temporary_file_name.data()[temporary_file_name.size()] == '\0');

std::optional<struct stat> status_of_name(int directory, const char* name) {
    struct stat status {};
    if (::fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return status;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` in `directory` still is the file that `status` describes.
bool still_names(int directory, const char* name, const struct stat& status) {
    const auto now = status_of_name(directory, name);
    return now && same_file(*now, status);
}

class PosixReplacement final : public Replacement {
public:
    // `lock` is a second descriptor of the locked file; `status` describes it.
    PosixReplacement(int directory, FileDescriptor file, FileDescriptor lock,
                     const struct stat& status, std::string found_name,
                     const struct stat& found_status)
        : directory_(directory), file_(std::move(file)), lock_(std::move(lock)), status_(status),
          found_name_(std::move(found_name)), found_status_(found_status) {}
    PosixReplacement(const PosixReplacement&) = delete;
    PosixReplacement& operator=(const PosixReplacement&) = delete;
    // Removed while still locked, and only while the name is still this file's.
    ~PosixReplacement() override {
        if (!committed_ && still_names(directory_, temporary_name, status_)) {
            sys::unlinkat(directory_, temporary_name);
        }
    }

    bool write(std::span<const std::uint8_t> bytes) override {
        return write_all(file_.get(), bytes);
    }

    bool commit() override {
        if (!carry_permissions() || sys::fsync(file_.get()) != 0 || !file_.close()) {
            return false;
        }
        // The found file may have been replaced since it was read; never rename over
        // a file that was not the one converted.
        if (!still_names(directory_, found_name_.c_str(), found_status_)) {
            return false;
        }
        if (sys::renameat(directory_, temporary_name, found_name_.c_str()) != 0) {
            return false;
        }
        committed_ = true;
        // Some file systems cannot flush a directory and say so with EINVAL.
        return sys::fsync(directory_) == 0 || errno == EINVAL;
    }

private:
    bool carry_permissions() {
        // Owner and group where the system allows; only root may give a file away.
        if (::fchown(file_.get(), found_status_.st_uid, found_status_.st_gid) != 0) {
            static_cast<void>(::fchown(file_.get(), static_cast<uid_t>(-1), found_status_.st_gid));
        }
        return sys::fchmod(file_.get(), found_status_.st_mode & permission_bits) == 0;
    }

    int directory_;
    FileDescriptor file_;
    // The lock belongs to the open file, which this second descriptor keeps open once
    // file_ has been closed, until the rename or the removal is done.
    FileDescriptor lock_;
    struct stat status_;
    std::string found_name_;
    struct stat found_status_;
    bool committed_ = false;
};

// The lock keeps a second run off the temporary file until it has been renamed or
// removed. A file system without locks leaves one run at a time to the user, as on DOS.
bool lock(int fd) {
    return sys::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

// Locked, so that no other run is using it, and still under its name.
bool lock_as_named(int directory, const char* name, int fd, struct stat& status) {
    return lock(fd) && ::fstat(fd, &status) == 0 && still_names(directory, name, status);
}

class PosixFoundFile final : public FoundFile {
public:
    PosixFoundFile(int directory, std::string_view name, FileDescriptor file,
                   const struct stat& status)
        : directory_(directory), name_(name), file_(std::move(file)), status_(status) {}

    std::optional<std::size_t> read(std::span<std::uint8_t> into) override {
        for (;;) {
            const ssize_t count = sys::read(file_.get(), into.data(), into.size());
            if (count >= 0) {
                return static_cast<std::size_t>(count);
            }
            if (errno != EINTR) {
                return std::nullopt;
            }
        }
    }

    bool writable() const override {
        // Root may write anything, so for root a file without any write bit counts as
        // read-only, as it does on DOS.
        if (::geteuid() == 0) {
            return (status_.st_mode & any_write_bit) != 0;
        }
        return ::faccessat(directory_, name_.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
    }

    // Always a new file, made private as it is created. Whoever held the lock before
    // may have renamed or removed it by the time it is locked, so the name must still
    // lead to the locked file.
    std::unique_ptr<Replacement> make_replacement() override {
        if (!remove_leftover()) {
            return nullptr;
        }
        FileDescriptor file{sys::openat(directory_, temporary_name,
                                        O_WRONLY | O_CREAT | O_EXCL | safe_open_flags,
                                        private_mode)};
        struct stat status {};
        if (!file || !lock_as_named(directory_, temporary_name, file.get(), status)) {
            return nullptr;
        }
        FileDescriptor lock_holder = duplicate(file.get());
        if (!lock_holder) {
            return nullptr;
        }
        return std::make_unique<PosixReplacement>(directory_, std::move(file),
                                                  std::move(lock_holder), status, name_, status_);
    }

private:
    // A leftover of an interrupted run is removed, never written into: someone who opened
    // it while it had another file's permissions could still write through that
    // descriptor into the converted file. It is removed only once locked, so never while
    // another run uses it, and only when its bytes are nobody else's: not another name of
    // some file (a hard link), not the found file itself (under a case-folding file
    // system), and this user's own unless the user is root.
    bool remove_leftover() const {
        if (!status_of_name(directory_, temporary_name)) {
            return true;
        }
        const FileDescriptor file = open_to_lock(temporary_name);
        struct stat status {};
        return file && lock_as_named(directory_, temporary_name, file.get(), status) &&
               S_ISREG(status.st_mode) && status.st_nlink == 1 && !same_file(status, status_) &&
               (status.st_uid == ::geteuid() || ::geteuid() == 0) &&
               sys::unlinkat(directory_, temporary_name) == 0;
    }

    // A lock needs a descriptor of any kind; a leftover that its owner may not read may
    // still be writable.
    FileDescriptor open_to_lock(const char* name) const {
        FileDescriptor file{sys::openat(directory_, name, O_RDONLY | safe_open_flags, 0)};
        if (!file && errno == EACCES) {
            return FileDescriptor{sys::openat(directory_, name, O_WRONLY | safe_open_flags, 0)};
        }
        return file;
    }

    int directory_;
    std::string name_;
    FileDescriptor file_;
    struct stat status_;
};

bool is_regular_entry(int directory, const dirent& entry) {
    if (entry.d_type != DT_UNKNOWN) {
        return entry.d_type == DT_REG;
    }
    const auto status = status_of_name(directory, entry.d_name);
    return status && S_ISREG(status->st_mode);
}

// Names beginning with "." are hidden.
bool is_candidate(std::string_view name) {
    return !name.empty() && name.front() != '.' && !is_temporary_name(name);
}

struct ListingCloser {
    void operator()(DIR* listing) const { ::closedir(listing); }
};
using DirectoryListing = std::unique_ptr<DIR, ListingCloser>;

class PosixDirectory final : public Directory {
public:
    explicit PosixDirectory(FileDescriptor directory) : directory_(std::move(directory)) {}

    // The directory is read once, whole.
    std::unique_ptr<Search> find_first(std::string_view wildcard) override {
        auto names = matching_names(wildcard);
        return names ? search_in_byte_order(std::move(*names)) : nullptr;
    }

    std::unique_ptr<FoundFile> open(std::string_view name) override {
        const std::string path{name};
        FileDescriptor file{
            sys::openat(directory_.get(), path.c_str(), O_RDONLY | safe_open_flags, 0)};
        struct stat status {};
        if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
            return nullptr;
        }
        return std::make_unique<PosixFoundFile>(directory_.get(), name, std::move(file), status);
    }

private:
    std::optional<std::vector<std::string>> matching_names(std::string_view wildcard) {
        FileDescriptor listing_fd = duplicate(directory_.get());
        if (!listing_fd) {
            return std::nullopt;
        }
        const DirectoryListing listing{::fdopendir(listing_fd.get())};
        if (!listing) {
            return std::nullopt;
        }
        listing_fd.release();
        std::vector<std::string> names;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(listing.get());
            if (entry == nullptr) {
                break;
            }
            const std::string_view name = entry->d_name;
            if (is_candidate(name) && matches_dos_wildcard(wildcard, name) &&
                is_regular_entry(directory_.get(), *entry)) {
                names.emplace_back(name);
            }
        }
        if (errno != 0) {
            return std::nullopt;
        }
        return names;
    }

    FileDescriptor directory_;
};

} // namespace

PatternParts split_pattern(std::string_view pattern) {
    const std::size_t slash = pattern.rfind('/');
    if (slash == std::string_view::npos) {
        return {".", pattern};
    }
    return {pattern.substr(0, slash + 1), pattern.substr(slash + 1)};
}

std::unique_ptr<Directory> open_directory(std::string_view path) {
    const std::string name{path};
    FileDescriptor directory{::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (!directory) {
        return nullptr;
    }
    return std::make_unique<PosixDirectory>(std::move(directory));
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    // A program may be started with no arguments at all, not even its own name.
    if (argc < 1) {
        return {};
    }
    return {argv + 1, argv + argc};
}

std::uint64_t free_memory() {
    const long pages = ::sysconf(_SC_AVPHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages < 0 || page_size < 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

} // namespace fendix::platform
