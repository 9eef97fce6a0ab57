// The platform on Linux and other POSIX systems.
#include "platform.hpp"
#include "posix_attributes.hpp"
#include "posix_calls.hpp"
#include "posix_descriptor.hpp"
#include "posix_signals.hpp"
#include "shared.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace fendix::platform {

// With 32-bit offsets and inode numbers a 32-bit build could not open a file of 2 GiB, and
// would take a directory whose entries it cannot describe for an empty one.
static_assert(sizeof(off_t) == sizeof(std::int64_t) && sizeof(ino_t) == sizeof(std::uint64_t),
              "build with _FILE_OFFSET_BITS=64");

namespace {

// Opening never follows a symbolic link and never waits on a FIFO or a device.
constexpr int safe_open_flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr mode_t private_mode = S_IRUSR | S_IWUSR;
constexpr mode_t permission_bits = 07777;
constexpr mode_t set_id_bits = S_ISUID | S_ISGID;
constexpr mode_t any_write_bit = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr uid_t root = 0;
constexpr uid_t unchanged_owner = static_cast<uid_t>(-1);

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

std::optional<struct stat> status_of(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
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

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// As far as the system can tell: every write changes the size or the modification time.
bool same_bytes(const struct stat& a, const struct stat& b) {
    return same_file(a, b) && a.st_size == b.st_size && same_time(a.st_mtim, b.st_mtim);
}

// Not even written to with the modification time set back afterwards: that changes the
// change time, which no program can set. A rename changes it too.
bool untouched(const struct stat& a, const struct stat& b) {
    return same_bytes(a, b) && same_time(a.st_ctim, b.st_ctim);
}

// Only a file system without any locks lets a run go on unlocked, leaving one run at a time
// to the user, as on DOS; any other refusal means that the file is not this run's to take.
bool lock(int fd, int kind) {
    return sys::flock(fd, kind | LOCK_NB) == 0 || errno == ENOLCK || errno == EOPNOTSUPP;
}

// The file systems whose syncfs() is known to put every file's data on the disk; batches are
// made nowhere else.
// Compared as 32 bits: on some systems the field is a signed 32-bit number, in which the
// larger magic numbers stand as negative ones.
constexpr std::uint32_t journaled_file_systems[] = {
    EXT4_SUPER_MAGIC, // ext2 and ext3 too
    XFS_SUPER_MAGIC,
    BTRFS_SUPER_MAGIC,
    F2FS_SUPER_MAGIC,
};

enum class Lease { Held, InUse, None };

// What the directory's file system and the program's rights allow, learnt from the first
// file that needs it and not asked again: each answer holds for the whole run.
struct Abilities {
    // A file made without a name gets one at the swap through its descriptor, which needs
    // a privilege, or else through /proc; without either it is made under its name.
    bool unnamed_files = ::access("/proc/self/fd", X_OK) == 0;
    bool link_by_descriptor = true;
    bool exchange = true;
    bool directory_flush = true;
};

// A read lease: granted to the file's owner, or a process with CAP_LEASE, on a local file
// system, and only while no other program has the file open for writing. Readers never
// break it; a writer that opens the file, or a program that cuts it, does. Without one the
// checks before the replacement still stand, and they stand with one too: a lease sees
// only the opens made through this machine's kernel, not writes that reach a network or
// FUSE file system some other way.
Lease take_lease(int fd) {
    if (sys::set_lease(fd, F_RDLCK) == 0) {
        return Lease::Held;
    }
    return errno == EAGAIN ? Lease::InUse : Lease::None;
}

// Some file systems cannot flush a directory and say so with EINVAL.
bool flush_directory(int directory, Abilities& abilities) {
    if (!abilities.directory_flush || sys::fsync(directory) == 0) {
        return true;
    }
    abilities.directory_flush = errno != EINVAL;
    return !abilities.directory_flush;
}

// Without the privilege and without /proc, ENOENT.
bool link_as_temporary(int directory, int fd, Abilities& abilities) {
    if (abilities.link_by_descriptor) {
        if (sys::linkat(fd, "", directory, temporary_name, AT_EMPTY_PATH) == 0) {
            return true;
        }
        if (errno != ENOENT) {
            return false;
        }
        abilities.link_by_descriptor = false;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    return sys::linkat(AT_FDCWD, path.c_str(), directory, temporary_name, AT_SYMLINK_FOLLOW) == 0;
}

// A leftover that its owner may not read may still be writable.
FileDescriptor open_leftover(int directory, int access) {
    FileDescriptor file{sys::openat(directory, temporary_name, access | safe_open_flags, 0)};
    if (!file && errno == EACCES && access == O_RDONLY) {
        return FileDescriptor{
            sys::openat(directory, temporary_name, O_WRONLY | safe_open_flags, 0)};
    }
    return file;
}

// Opened for reading first, since opening for writing would end the lease of a run whose
// found file stands under the name for a moment; but NFS takes an exclusive lock only
// through a descriptor open for writing.
FileDescriptor locked_leftover(int directory, FileDescriptor file) {
    if (lock(file.get(), LOCK_EX)) {
        return file;
    }
    if (errno != EBADF) {
        return FileDescriptor{-1};
    }
    FileDescriptor for_writing = open_leftover(directory, O_WRONLY);
    if (for_writing && lock(for_writing.get(), LOCK_EX)) {
        return for_writing;
    }
    return FileDescriptor{-1};
}

// A leftover of an interrupted run is removed, never written into: someone who opened it
// while it had another file's permissions could still write through that descriptor into
// the converted file. It is removed only once locked, so never while another run uses it,
// and only when its bytes are nobody else's: not another name of some file (a hard link),
// and this user's own unless the user is root. No run ever leaves a user's only copy of
// anything under the name, so what passes these tests is a run's own leftover.
// True once the name is free.
bool remove_leftover(int directory, uid_t user) {
    FileDescriptor file = open_leftover(directory, O_RDONLY);
    if (!file) {
        return errno == ENOENT;
    }
    file = locked_leftover(directory, std::move(file));
    const auto status = file ? status_of(file.get()) : std::nullopt;
    return status && still_names(directory, temporary_name, *status) && S_ISREG(status->st_mode) &&
           status->st_nlink == 1 && (status->st_uid == user || user == root) &&
           sys::unlinkat(directory, temporary_name) == 0;
}

// Whether what the name stands for is another live run's temporary file, which its run
// keeps locked. What cannot even be opened is taken for one too: it is then left where it
// is, and the found file is put back under its name.
bool held_by_another_run(int directory, const char* name) {
    const FileDescriptor file{sys::openat(directory, name, O_RDONLY | safe_open_flags, 0)};
    return !file || !lock(file.get(), LOCK_SH);
}

class PosixReplacement final : public Replacement {
public:
    // `file` is the temporary file, which `status` describes, under the temporary name
    // when `named`, and otherwise under no name until the swap; `lock` is a second
    // descriptor of it that keeps its lock once `file` has been closed.
    PosixReplacement(int directory, Abilities& abilities, uid_t user, FileDescriptor file,
                     FileDescriptor lock, const struct stat& status, bool named)
        : directory_(directory), abilities_(abilities), user_(user), file_(std::move(file)),
          lock_(std::move(lock)), status_(status), named_(named) {}
    PosixReplacement(const PosixReplacement&) = delete;
    PosixReplacement& operator=(const PosixReplacement&) = delete;
    // Removed while still locked, and only while the name is still this file's; the found
    // file is given up first, so that the run which takes the name next can have it.
    ~PosixReplacement() override {
        found_ = FileDescriptor{-1};
        if (!committed_ && still_names(directory_, temporary_name, status_)) {
            sys::unlinkat(directory_, temporary_name);
        }
    }

    // Locked when it has been created under its name, where another run may have found it
    // unlocked and taken it for a leftover; it must still be under its name then.
    [[nodiscard]] bool lock_as_named() const {
        return lock_ && lock(file_.get(), LOCK_EX) &&
               still_names(directory_, temporary_name, status_);
    }

    Found open_found(std::string_view name) override {
        found_name_ = name;
        found_ = FileDescriptor{
            sys::openat(directory_, found_name_.c_str(), O_RDONLY | safe_open_flags, 0)};
        // Without waiting, an open that another program's lease holds up fails at once.
        if (!found_) {
            return errno == EWOULDBLOCK ? Found::InUse : Found::NotOpened;
        }
        lease_ = take_lease(found_.get());
        const auto status = status_of(found_.get());
        if (!status || !S_ISREG(status->st_mode)) {
            return Found::NotOpened;
        }
        found_status_ = *status;
        if (!writable()) {
            return Found::ReadOnly;
        }
        // While the old file stands under the temporary name for a moment, the lock tells
        // other runs that it is in use.
        if (lease_ == Lease::InUse || !lock(found_.get(), LOCK_SH)) {
            return Found::InUse;
        }
        return Found::Opened;
    }

    // Once another program opens the file for writing, the rest is not read: that
    // program waits until the file is given up.
    // A read of a file that gives less than asked for has reached its end; should it not
    // have, the count of bytes read tells commit().
    std::optional<std::size_t> read(std::span<std::uint8_t> into) override {
        if (at_end_ || (lease_break_seen() && !lease_unbroken())) {
            return 0;
        }
        for (;;) {
            const ssize_t count = sys::read(found_.get(), into.data(), into.size());
            if (count >= 0) {
                bytes_read_ += static_cast<std::uint64_t>(count);
                at_end_ = static_cast<std::size_t>(count) < into.size();
                return static_cast<std::size_t>(count);
            }
            if (errno != EINTR || stop_requested()) {
                return std::nullopt;
            }
        }
    }

    bool write(std::span<const std::uint8_t> bytes) override {
        return write_all(file_.get(), bytes);
    }

    bool commit() override {
        return carry_permissions() && sys::fsync(file_.get()) == 0 && file_.close() &&
               put_in_place() && flush_directory(directory_, abilities_);
    }

    bool seal() override { return carry_permissions() && file_.close(); }

    // A stop asked for while the bytes went to the disk still leaves the file as it was.
    bool put_in_place() override { return found_unchanged() && !stop_requested() && swap_in(); }

    FileId found_file() const override {
        return {static_cast<std::uint64_t>(found_status_.st_dev),
                static_cast<std::uint64_t>(found_status_.st_ino)};
    }

private:
    // Root may write anything, so for root a file without any write bit counts as
    // read-only, as it does on DOS.
    bool writable() const {
        if (user_ == root) {
            return (found_status_.st_mode & any_write_bit) != 0;
        }
        return ::faccessat(directory_, found_name_.c_str(), W_OK,
                           AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
    }

    // Owner and group where the system allows; only root may give a file away. Set-user
    // and set-group bits are carried only with both, or the file would run with the
    // rights of whoever converted it. Until the owner and group are the found file's and
    // its ACL is in place, the file grants nobody but its owner anything; the permission
    // bits come last, as the ACL already has them.
    bool carry_permissions() {
        mode_t mode = found_status_.st_mode & permission_bits;
        const bool same_owners =
            found_status_.st_uid == status_.st_uid && found_status_.st_gid == status_.st_gid;
        if (!same_owners &&
            ::fchown(file_.get(), found_status_.st_uid, found_status_.st_gid) != 0) {
            static_cast<void>(::fchown(file_.get(), unchanged_owner, found_status_.st_gid));
            mode &= ~set_id_bits;
        }
        return carry_attributes(found_.get(), file_.get(), user_ == root) &&
               sys::fchmod(file_.get(), mode) == 0;
    }

    bool read_whole(const struct stat& status) const {
        return bytes_read_ == static_cast<std::uint64_t>(status.st_size);
    }

    // A lease is asked for its state, not only trusted to have sent its signal, which does
    // not tell whose lease broke.
    bool lease_unbroken() const {
        return lease_ != Lease::Held || sys::get_lease(found_.get()) == F_RDLCK;
    }

    // Nobody has changed the found file since it was first read, and every byte it holds
    // was read: even a write that set the modification time back shows in the change time.
    bool found_unchanged() const {
        const auto now = status_of(found_.get());
        return lease_unbroken() && now && untouched(*now, found_status_) && read_whole(*now);
    }

    // The name is given at the last moment, so that until then nothing of this run's can
    // be left behind. It is taken only from a leftover that no live run holds.
    bool give_temporary_name() {
        if (named_) {
            return true;
        }
        named_ = link_as_temporary(directory_, lock_.get(), abilities_) ||
                 (errno == EEXIST && remove_leftover(directory_, user_) &&
                  link_as_temporary(directory_, lock_.get(), abilities_));
        return named_;
    }

    // The found file and the temporary file swap names in one step, so that whatever took
    // the found name in the last moment is not lost: the swap shows what it took, and is
    // undone unless that was the file read, unchanged. File systems without the swap (NFS,
    // FAT, most FUSE file systems) rename over the found name just after checking both.
    bool swap_in() {
        if (!give_temporary_name()) {
            return false;
        }
        if (abilities_.exchange &&
            sys::exchange(directory_, temporary_name, found_name_.c_str()) != 0) {
            if (errno != EINVAL && errno != ENOSYS) {
                return false;
            }
            abilities_.exchange = false;
        }
        if (!abilities_.exchange) {
            return rename_in_place();
        }
        if (!still_names(directory_, found_name_.c_str(), status_)) {
            return settle_what_took_the_name();
        }
        if (!exchanged_as_read()) {
            static_cast<void>(sys::exchange(directory_, temporary_name, found_name_.c_str()));
            return false;
        }
        committed_ = true;
        // Removed while its lock still tells other runs that it is in use, so that none of
        // them can take the name in between and lose its own file to this removal. The old
        // file is under no name then, so the run that takes the name next finds the found
        // name free of this run's lease.
        const bool removed = sys::unlinkat(directory_, temporary_name) == 0;
        found_ = FileDescriptor{-1};
        return removed;
    }

    // After the swap the found name holds something other than this run's file: another
    // run's temporary file, which stood under the temporary name at the swap and goes back
    // to it, or a user's save made just after the swap, which stays under its name while
    // the old file it replaces is removed. Either way the file counts as changed meanwhile.
    bool settle_what_took_the_name() {
        if (held_by_another_run(directory_, found_name_.c_str())) {
            static_cast<void>(sys::exchange(directory_, temporary_name, found_name_.c_str()));
            return false;
        }
        if (still_names(directory_, temporary_name, found_status_)) {
            static_cast<void>(sys::unlinkat(directory_, temporary_name));
        }
        return false;
    }

    // Checked after the swap, which changes the change time: the size and modification
    // time must show no write, and a read lease can be taken again only while no program
    // has the file open for writing. A program that opens it for writing counts as a
    // writer from before it breaks the lease, so this catches one that found the old file
    // under its name just before the swap and is still on its way to the lease, which would
    // otherwise write into the old file after it is gone.
    bool exchanged_as_read() const {
        if (!still_names(directory_, temporary_name, found_status_)) {
            return false;
        }
        const auto now = status_of(found_.get());
        if (!now || !same_bytes(*now, found_status_)) {
            return false;
        }
        return lease_ != Lease::Held || sys::set_lease(found_.get(), F_RDLCK) == 0;
    }

    // Without the swap, the found file is given up first: a file system that sees it still
    // open would make the rename two steps (FUSE hides the old file under another name
    // first), and a loss of power between them would leave the name empty. It is then
    // checked by its name, and the rename follows at once; whatever takes the name in the
    // moment between the two (a round trip on a network or FUSE file system) is lost.
    bool rename_in_place() {
        found_ = FileDescriptor{-1};
        const auto now = status_of_name(directory_, found_name_.c_str());
        committed_ = now && untouched(*now, found_status_) && read_whole(*now) &&
                     still_names(directory_, temporary_name, status_) &&
                     sys::renameat(directory_, temporary_name, found_name_.c_str()) == 0;
        return committed_;
    }

    int directory_;
    Abilities& abilities_;
    uid_t user_;
    FileDescriptor file_;
    // The lock belongs to the open file, which this second descriptor keeps open once
    // file_ has been closed, until the rename or the removal is done.
    FileDescriptor lock_;
    struct stat status_;
    bool named_;
    std::string found_name_;
    FileDescriptor found_{-1};
    struct stat found_status_ {};
    Lease lease_ = Lease::None;
    std::uint64_t bytes_read_ = 0;
    bool at_end_ = false;
    bool committed_ = false;
};

// What the listing tells of a name besides the name.
struct ListedEntry {
    unsigned char type;
    ino_t inode;
};

bool is_regular_entry(int directory, const std::string& name, const ListedEntry& entry) {
    if (entry.type != DT_UNKNOWN) {
        return entry.type == DT_REG;
    }
    const auto status = status_of_name(directory, name.c_str());
    return status && S_ISREG(status->st_mode);
}

// Names beginning with "." are hidden.
bool is_candidate(std::string_view name) {
    return !name.empty() && name.front() != '.' && !is_temporary_name(name);
}

// The program's own standard output and error, where they are files. The search never
// yields them: `fendix '*.*' > log.txt` would convert its own log, and every line after
// that would go to the replaced file and be lost.
std::vector<struct stat> own_output_files() {
    std::vector<struct stat> files;
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat status {};
        if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
            files.push_back(status);
        }
    }
    return files;
}

// Only a name whose inode number is one of theirs needs a closer look; every file system
// that fendix can replace files on gives the same number in the listing as in the status.
bool is_own_output(int directory, const std::string& name, const ListedEntry& entry,
                   const std::vector<struct stat>& own_output) {
    if (std::none_of(own_output.begin(), own_output.end(),
                     [&](const struct stat& own) { return own.st_ino == entry.inode; })) {
        return false;
    }
    const auto status = status_of_name(directory, name.c_str());
    return status && std::any_of(own_output.begin(), own_output.end(),
                                 [&](const struct stat& own) { return same_file(*status, own); });
}

struct ListingCloser {
    void operator()(DIR* listing) const { ::closedir(listing); }
};
using DirectoryListing = std::unique_ptr<DIR, ListingCloser>;

class PosixDirectory final : public Directory {
public:
    PosixDirectory(FileDescriptor directory, const struct stat& status)
        : directory_(std::move(directory)), identity_{static_cast<std::uint64_t>(status.st_dev),
                                                      static_cast<std::uint64_t>(status.st_ino)},
          user_(::geteuid()) {}

    FileId identity() const override { return identity_; }

    // The directory is read once, whole, for every pattern the run searches it with.
    SearchStart find_first(std::string_view given) override {
        if (!names_ && !read_listing()) {
            return {Listing::Unreadable, nullptr};
        }
        return {Listing::Read, names_->search(given, [&](std::size_t at) {
                    const std::string& name = (*names_)[at];
                    return is_regular_entry(directory_.get(), name, entries_[at]) &&
                           !is_own_output(directory_.get(), name, entries_[at], own_output_);
                })};
    }

    // Made without a name, and locked before it gets one at the swap, so that no other run
    // can find it unlocked and take it for a leftover, and nothing of it is left should the
    // run end before then.
    std::unique_ptr<Replacement> make_replacement() override {
        if (!converting_alone() || names_are_fixed()) {
            return nullptr;
        }
        ++files_made_;
        if (!abilities_.unnamed_files) {
            return make_named_replacement();
        }
        FileDescriptor file{
            sys::openat(directory_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, private_mode)};
        if (!file) {
            abilities_.unnamed_files = !unnamed_files_unsupported(errno);
            return abilities_.unnamed_files ? nullptr : make_named_replacement();
        }
        FileDescriptor lock_holder = duplicate(file.get());
        const auto status = status_of(file.get());
        if (!lock_holder || !status || !lock(file.get(), LOCK_EX)) {
            return nullptr;
        }
        return std::make_unique<PosixReplacement>(directory_.get(), abilities_, user_,
                                                  std::move(file), std::move(lock_holder), *status,
                                                  false);
    }

    // Many small files flushed one by one cost a journal commit each; flushed together,
    // one. Only where the first file has shown that this directory can put a file in
    // place with every check, and on a file system known to keep what syncfs() flushes
    // on a disk; each waiting file holds two descriptors, and others stay free.
    std::size_t batch_room() override {
        if (files_made_ == 0 || !abilities_.unnamed_files || !abilities_.exchange ||
            !on_journaled_disk()) {
            return 1;
        }
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur <= descriptors_kept_free) {
            return 1;
        }
        return std::clamp<std::size_t>((limit.rlim_cur - descriptors_kept_free) / 2, 1,
                                       largest_batch);
    }

    bool make_durable() override { return sys::syncfs(directory_.get()) == 0; }

    bool flush() override { return flush_directory(directory_.get(), abilities_); }

private:
    static constexpr std::size_t descriptors_kept_free = 16;

    // Two runs converting in one directory at once could each give up a file that the
    // other changed meanwhile, until neither had converted them all; so a run has the
    // directory to itself from its first file to its end, and a second run changes nothing
    // there. Where a directory cannot be locked (NFS), the temporary file's name keeps runs
    // apart as it did before.
    bool converting_alone() {
        if (!alone_) {
            alone_ = lock(directory_.get(), LOCK_EX) || errno == EBADF;
        }
        return *alone_;
    }

    static constexpr std::size_t largest_batch = 1024;

    bool on_journaled_disk() {
        if (!journaled_) {
            struct statfs file_system {};
            journaled_ =
                ::fstatfs(directory_.get(), &file_system) == 0 &&
                std::find(std::begin(journaled_file_systems), std::end(journaled_file_systems),
                          static_cast<std::uint32_t>(file_system.f_type)) !=
                    std::end(journaled_file_systems);
        }
        return *journaled_;
    }

    // In a directory where names may be added but not removed or renamed (append-only or
    // immutable), a temporary file could be made but never put in place, nor removed.
    bool names_are_fixed() {
        if (!fixed_names_) {
            int flags = 0;
            fixed_names_ = ::ioctl(directory_.get(), FS_IOC_GETFLAGS, &flags) == 0 &&
                           (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
        }
        return *fixed_names_;
    }

    // An older kernel takes the flag for O_DIRECTORY.
    static bool unnamed_files_unsupported(int error) {
        return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
    }

    // Where files cannot be made without a name: created under it, then locked. Another
    // run may take it for a leftover in between; then this run fails, changing nothing.
    std::unique_ptr<Replacement> make_named_replacement() {
        FileDescriptor file = create_named();
        if (!file && errno == EEXIST && remove_leftover(directory_.get(), user_)) {
            file = create_named();
        }
        const auto status = file ? status_of(file.get()) : std::nullopt;
        if (!status) {
            return nullptr;
        }
        FileDescriptor lock_holder = duplicate(file.get());
        auto replacement =
            std::make_unique<PosixReplacement>(directory_.get(), abilities_, user_, std::move(file),
                                               std::move(lock_holder), *status, true);
        if (!replacement->lock_as_named()) {
            return nullptr;
        }
        return replacement;
    }

    FileDescriptor create_named() const {
        return FileDescriptor{sys::openat(directory_.get(), temporary_name,
                                          O_WRONLY | O_CREAT | O_EXCL | safe_open_flags,
                                          private_mode)};
    }

    bool read_listing() {
        FileDescriptor listing_fd = duplicate(directory_.get());
        if (!listing_fd) {
            return false;
        }
        const DirectoryListing listing{::fdopendir(listing_fd.get())};
        if (!listing) {
            return false;
        }
        listing_fd.release();
        std::vector<std::string> names;
        std::vector<ListedEntry> entries;
        std::vector<std::string> passed_over;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(listing.get());
            if (entry == nullptr) {
                break;
            }
            if (is_candidate(entry->d_name)) {
                names.emplace_back(entry->d_name);
                entries.push_back({entry->d_type, entry->d_ino});
            } else {
                passed_over.emplace_back(entry->d_name);
            }
        }
        if (errno != 0) {
            return false;
        }
        names_.emplace(std::move(names), std::move(passed_over));
        entries_ = std::move(entries);
        own_output_ = own_output_files();
        return true;
    }

    FileDescriptor directory_;
    FileId identity_;
    // Asked once: it does not change during a run.
    uid_t user_;
    Abilities abilities_;
    std::optional<bool> alone_;
    std::optional<bool> fixed_names_;
    std::optional<bool> journaled_;
    std::size_t files_made_ = 0;
    std::optional<ListedNames> names_;
    // In the order of names_.
    std::vector<ListedEntry> entries_;
    std::vector<struct stat> own_output_;
};

// A run keeps every directory it opens open until it ends, and find or xargs may hand over
// names in thousands of directories, so it may have as many files open as the hard limit
// allows. Where even that is too few, the directory that cannot be opened ends the run.
bool allow_every_open_file_the_system_allows() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) {
        return false;
    }
    limit.rlim_cur = limit.rlim_max;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// A name longer than any file system allows names nothing. A path that is only too long as
// a whole may still lead to a directory, which then cannot be opened.
bool holds_impossible_name(std::string_view path) {
    constexpr std::size_t longest_name = NAME_MAX;
    for (std::size_t start = 0; start < path.size();) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        if (slash - start > longest_name) {
            return true;
        }
        start = slash + 1;
    }
    return false;
}

} // namespace

PatternParts split_pattern(std::string_view pattern) {
    const std::size_t slash = pattern.rfind('/');
    if (slash == std::string_view::npos) {
        return {"", pattern};
    }
    return {pattern.substr(0, slash + 1), pattern.substr(slash + 1)};
}

// Only a directory that is not there, or a path with a name that nothing can have, counts
// as a search that finds nothing.
DirectoryOpening open_directory(std::string_view path) {
    [[maybe_unused]] static const bool raised = allow_every_open_file_the_system_allows();
    const std::string name{path.empty() ? "." : path};
    FileDescriptor directory{::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (!directory) {
        const bool missing = errno == ENOENT || errno == ENOTDIR ||
                             (errno == ENAMETOOLONG && holds_impossible_name(name));
        return {missing ? Listing::Missing : Listing::Unreadable, nullptr};
    }
    const auto status = status_of(directory.get());
    if (!status) {
        return {Listing::Unreadable, nullptr};
    }
    return {Listing::Read, std::make_unique<PosixDirectory>(std::move(directory), *status)};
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
