// The platform on Linux and other POSIX systems.
#include "dos_wildcard.hpp"
#include "platform.hpp"
#include "posix_calls.hpp"
#include "shared.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fendix::platform {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor& operator=(FileDescriptor&&) = delete;
    // Unchecked: a file that was only read has nothing to lose, and written data is
    // closed through close() first.
    ~FileDescriptor() {
        if (fd_ >= 0) {
            sys::close(fd_);
        }
    }
    // Some network file systems report a failed write only here.
    [[nodiscard]] bool close() { return sys::close(std::exchange(fd_, -1)) == 0; }
    [[nodiscard]] int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Hands the descriptor to an owner outside this class.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

FileDescriptor duplicate(int fd) {
    return FileDescriptor{::fcntl(fd, F_DUPFD_CLOEXEC, 0)};
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = sys::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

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

// Code page 437's upper half, for terminals that speak UTF-8.
constexpr std::array<char16_t, 128> cp437_upper_half{
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

constexpr std::uint8_t first_upper_byte = 0x80;

void append_utf8(std::string& out, char16_t code) {
    if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (code & 0x3F));
}

std::string utf8_of_cp437(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte < first_upper_byte) {
            out += c;
        } else {
            append_utf8(out, cp437_upper_half[byte - first_upper_byte]);
        }
    }
    return out;
}

bool is_utf8_terminal(int fd) {
    if (::isatty(fd) == 0 || std::setlocale(LC_CTYPE, "") == nullptr) {
        return false;
    }
    return std::string_view{::nl_langinfo(CODESET)} == "UTF-8";
}

// A closed standard stream would hand its number to the next file opened, and status
// lines would be written into the temporary file. Each closed one is held by /dev/null
// instead; false when standard output was closed, so that nothing is converted unseen.
bool hold_standard_streams() {
    bool output_open = true;
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) >= 0) {
            continue;
        }
        output_open = output_open && fd != STDOUT_FILENO;
        const int held = ::open("/dev/null", O_RDWR);
        if (held != fd) {
            return false;
        }
    }
    return output_open;
}

// Unbuffered, so that a name reaches the terminal before its file is converted.
class PosixConsole final : public Console {
public:
    PosixConsole() : failed_(!hold_standard_streams()), utf8_(is_utf8_terminal(STDOUT_FILENO)) {
        // A reader that goes away, or a file-size limit, must end the run through a
        // failed write, reported between two files, not by a signal in the middle of one.
        // Neither can fail: both signals exist and may be ignored.
        static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
        static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
    }
    void text(std::string_view cp437) override {
        if (utf8_) {
            put(utf8_of_cp437(cp437));
        } else {
            put(cp437);
        }
    }
    std::size_t name(std::string_view bytes) override {
        const std::string shown = printable_name(bytes);
        put(shown);
        return shown.size();
    }
    bool failed() const override { return failed_; }

private:
    void put(std::string_view bytes) {
        if (!failed_ && !write_all(STDOUT_FILENO, bytes_of(bytes))) {
            failed_ = true;
        }
    }

    bool failed_;
    bool utf8_;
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

std::unique_ptr<Console> open_standard_output() {
    return std::make_unique<PosixConsole>();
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
