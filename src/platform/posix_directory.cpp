// The directories of Linux and other POSIX systems, and the search in them.
#include "directory_search.hpp"
#include "platform.hpp"
#include "posix_attributes.hpp"
#include "posix_descriptor.hpp"
#include "posix_files.hpp"
#include "posix_replacement.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fendix::platform {

// With 32-bit offsets and inode numbers a 32-bit build could not open a file of 2 GiB, and
// would take a directory whose entries it cannot describe for an empty one.
static_assert(sizeof(off_t) == sizeof(std::int64_t) && sizeof(ino_t) == sizeof(std::uint64_t),
              "build with _FILE_OFFSET_BITS=64");

namespace {

constexpr mode_t private_mode = S_IRUSR | S_IWUSR;

// The file systems whose syncfs() is known to put every file's data on the disk; batches are
// made nowhere else.
// Compared as 32 bits: on some systems the field is a signed 32-bit number, in which the
// larger magic numbers stand as negative ones.
constexpr std::uint32_t journaled_file_systems[] = {
    EXT4_SUPER_MAGIC, // ext2 and ext3 too, and an ext4 without a journal: asked further
    XFS_SUPER_MAGIC,
    BTRFS_SUPER_MAGIC,
    F2FS_SUPER_MAGIC,
};

class PosixReading final : public Reading {
public:
    explicit PosixReading(FileDescriptor file) : file_(std::move(file)) {}

    std::optional<std::size_t> read(std::span<std::uint8_t> into) override {
        for (;;) {
            const ssize_t count = sys::read(file_.get(), into.data(), into.size());
            if (count >= 0) {
                return static_cast<std::size_t>(count);
            }
            if (errno != EINTR || stop_requested()) {
                return std::nullopt;
            }
        }
    }

private:
    FileDescriptor file_;
};

struct ListingCloser {
    void operator()(DIR* listing) const { ::closedir(listing); }
};
using DirectoryListing = std::unique_ptr<DIR, ListingCloser>;

// ext2, ext3 and ext4 share one magic number, and an ext4 may be made without a journal,
// which the kernel shows only by giving its device no journal thread: an entry
// "DEVICE-INODE" in /proc/fs/jbd2, DEVICE as the kernel names it, which is the last
// component of the device's link in /sys/dev/block. Wherever that cannot be read, the
// journal counts as missing.
bool ext_has_journal(dev_t device) {
    const std::string link =
        "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
        return false;
    }
    target.resize(static_cast<std::size_t>(length));
    const std::string journal_prefix = target.substr(target.rfind('/') + 1) + "-";
    const DirectoryListing journals{::opendir("/proc/fs/jbd2")};
    if (!journals) {
        return false;
    }
    while (const dirent* entry = ::readdir(journals.get())) {
        if (std::string_view{entry->d_name}.starts_with(journal_prefix)) {
            return true;
        }
    }
    return false;
}

// What the listing tells of a name besides the name.
struct ListedEntry {
    unsigned char type;
    ino_t inode;
};

// What an entry is, from its type in the listing or, where the listing does not tell, from
// its status; None for an ordinary file.
PassedOver kind_of_entry(int directory, const std::string& name, const ListedEntry& entry) {
    unsigned char type = entry.type;
    if (type == DT_UNKNOWN) {
        const auto status = stat_of_name(directory, name.c_str());
        type = status ? static_cast<unsigned char>(IFTODT(status->st_mode))
                      : static_cast<unsigned char>(DT_UNKNOWN);
    }
    switch (type) {
    case DT_REG:
        return PassedOver::None;
    case DT_DIR:
        return PassedOver::Directory;
    case DT_LNK:
        return PassedOver::Link;
    case DT_FIFO:
        return PassedOver::Fifo;
    case DT_CHR:
    case DT_BLK:
        return PassedOver::Device;
    case DT_SOCK:
        return PassedOver::Socket;
    default:
        return PassedOver::Other;
    }
}

// Names beginning with "." are hidden.
bool is_hidden(std::string_view name) {
    return name.empty() || name.front() == '.';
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
    const auto status = stat_of_name(directory, name.c_str());
    return status && std::any_of(own_output.begin(), own_output.end(),
                                 [&](const struct stat& own) { return same_file(*status, own); });
}

// The lock file's name, which the system calls take terminated, as the literal is.
constexpr const char* run_lock_name = run_lock_file_name.data();
static_assert(run_lock_file_name.data()[run_lock_file_name.size()] == '\0');

constexpr mode_t any_read_bit = S_IRUSR | S_IRGRP | S_IROTH;
constexpr mode_t any_write_bit = S_IWUSR | S_IWGRP | S_IWOTH;

// What only a run gives its lock file: empty, one name, and readable by nobody, so that no
// reader can hold a lock on it that stands in a run's way. A file of anyone else's under
// the name is never taken for one, nor removed.
bool is_run_lock(const struct stat& status) {
    return S_ISREG(status.st_mode) && status.st_size == 0 && status.st_nlink == 1 &&
           (status.st_mode & any_read_bit) == 0;
}

// A write lock, which needs the file open for writing: only those the lock file's mode lets
// write it can take it. Held by the open file itself, not the process, so that nothing
// else of the run's shares or drops it.
int set_write_lock(int fd, int command) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return ::fcntl(fd, command, &whole);
}

// The run's lock on the lock file, at once or not at all; errno tells a lock held by
// another run (EAGAIN, EACCES) from any other refusal, such as a file system without locks,
// where the caller lets the run go on unlocked.
bool take_run_lock_now(int fd) {
    return set_write_lock(fd, F_OFD_SETLK) == 0;
}

// Waits until the run that holds the lock lets go, or a signal interrupts the wait (EINTR).
bool wait_for_run_lock(int fd) {
    return set_write_lock(fd, F_OFD_SETLKW) == 0;
}

// The lock file lets write it whoever may write in the directory, as far as the directory's
// owner, group, permission bits and ACL tell, and its maker; the owner and group are the
// directory's where the system lets the maker give them.
void give_lock_file_its_users(int lock, const struct stat& made, int directory,
                              const struct stat& directory_status) {
    mode_t mode = (directory_status.st_mode & any_write_bit) | S_IWUSR;
    bool group_given = made.st_gid == directory_status.st_gid;
    if (made.st_uid != directory_status.st_uid || !group_given) {
        group_given = ::fchown(lock, directory_status.st_uid, directory_status.st_gid) == 0 ||
                      ::fchown(lock, static_cast<uid_t>(-1), directory_status.st_gid) == 0;
        if (!group_given) {
            mode &= ~S_IWGRP;
        }
    }
    static_cast<void>(::fchmod(lock, mode));
    static_cast<void>(give_lock_file_writers_acl(lock, directory, group_given));
}

// The lock that keeps runs apart in one directory: a write lock on the lock file, which
// stands in the directory only while a run holds it. The run removes it before it lets go;
// one left by a run that was killed is taken as it stands by the next. A lock taken on a
// file that is no longer under the name is worth nothing, so that is asked after each.
class RunLock {
public:
    enum class State { Held, Busy, Unlockable };

    State take(int directory, const struct stat& directory_status) {
        if (held_) {
            return State::Held;
        }
        for (;;) {
            FileDescriptor file{sys::openat(
                directory, run_lock_name, O_WRONLY | O_CREAT | O_EXCL | safe_open_flags, S_IWUSR)};
            const bool made = static_cast<bool>(file);
            if (!file && errno == EEXIST) {
                file = FileDescriptor{
                    sys::openat(directory, run_lock_name, O_WRONLY | safe_open_flags, 0)};
            }
            if (!file) {
                if (errno == ENOENT) {
                    continue;
                }
                return State::Unlockable;
            }
            const auto status = stat_of(file.get());
            if (status && made) {
                give_lock_file_its_users(file.get(), *status, directory, directory_status);
            }
            if (!status || !is_run_lock(*status)) {
                return State::Unlockable;
            }
            if (!take_run_lock_now(file.get())) {
                if (errno != EAGAIN && errno != EACCES) {
                    return State::Unlockable;
                }
                waiting_on_ = std::move(file);
                return State::Busy;
            }
            if (still_names(directory, run_lock_name, *status)) {
                held_ = std::move(file);
                return State::Held;
            }
        }
    }

    // Waits on the lock file found; when the run that held it has let go, the name may stand
    // for a new one, or for none.
    bool wait(int directory, const struct stat& directory_status) {
        while (!held_) {
            if (!waiting_on_ && take(directory, directory_status) != State::Busy) {
                return true;
            }
            if (!wait_for_run_lock(waiting_on_.get())) {
                const bool interrupted = errno == EINTR;
                if (interrupted && !stop_requested()) {
                    continue;
                }
                // Any other refusal leaves the directory as one that cannot be locked.
                waiting_on_ = FileDescriptor{-1};
                return !interrupted;
            }
            const auto status = stat_of(waiting_on_.get());
            if (status && still_names(directory, run_lock_name, *status)) {
                held_ = std::move(waiting_on_);
            }
            waiting_on_ = FileDescriptor{-1};
        }
        return true;
    }

    // Removed while still locked, so that a run that waits on it sees it gone, never free.
    // A FUSE daemon keeps a file removed while open under a hidden name of its own until it
    // is closed, and for good should the run be killed meanwhile; there it is closed first,
    // and a run that takes it in the moment between shares the directory with this one's
    // last step, as where directories cannot be locked.
    void let_go(int directory) {
        if (!held_) {
            return;
        }
        const auto status = stat_of(held_.get());
        struct statfs file_system {};
        if (::fstatfs(held_.get(), &file_system) == 0 &&
            static_cast<std::uint32_t>(file_system.f_type) == FUSE_SUPER_MAGIC) {
            held_ = FileDescriptor{-1};
        }
        if (status && still_names(directory, run_lock_name, *status)) {
            static_cast<void>(sys::unlinkat(directory, run_lock_name));
        }
        held_ = FileDescriptor{-1};
    }

    [[nodiscard]] bool held() const { return static_cast<bool>(held_); }

private:
    FileDescriptor held_{-1};
    FileDescriptor waiting_on_{-1};
};

// As many as the limit allows where they cannot be counted, which makes no batch.
std::size_t descriptors_open() {
    const DirectoryListing open{::opendir("/proc/self/fd")};
    if (!open) {
        return SIZE_MAX / 2;
    }
    std::size_t count = 0;
    while (const dirent* entry = ::readdir(open.get())) {
        count += is_hidden(entry->d_name) ? 0 : 1;
    }
    // Less the listing's own.
    return count > 0 ? count - 1 : 0;
}

class PosixDirectory final : public Directory {
public:
    PosixDirectory(FileDescriptor directory, const struct stat& opened)
        : directory_(std::move(directory)),
          opened_(opened), identity_{static_cast<std::uint64_t>(opened.st_dev),
                                     static_cast<std::uint64_t>(opened.st_ino)},
          user_(::geteuid()) {}
    PosixDirectory(const PosixDirectory&) = delete;
    PosixDirectory& operator=(const PosixDirectory&) = delete;
    ~PosixDirectory() override { run_lock_.let_go(directory_.get()); }

    FileId identity() const override { return identity_; }

    // Where names can be added but not removed, the lock file would stay for good; nothing
    // is converted there anyway.
    Turn take_turn() override {
        if (!alone_ && names_are_fixed()) {
            alone_ = true;
        }
        if (!alone_) {
            const RunLock::State state = run_lock_.take(directory_.get(), opened_);
            if (state == RunLock::State::Busy) {
                return Turn::Busy;
            }
            abilities_.other_runs_kept_out = state == RunLock::State::Held;
            alone_ = true;
        }
        return Turn::Taken;
    }

    bool wait_for_turn() override {
        if (!run_lock_.wait(directory_.get(), opened_)) {
            return false;
        }
        abilities_.other_runs_kept_out = run_lock_.held();
        alone_ = true;
        return true;
    }

    void end_turn() override {
        run_lock_.let_go(directory_.get());
        abilities_.other_runs_kept_out = false;
        alone_.reset();
    }

    // The directory is read once, whole, for every pattern the run searches it with.
    SearchStart find_first(std::string_view given) override {
        if (!entries_ && !read_listing()) {
            return {Listing::Unreadable, nullptr, PassedOver::None, listing_failure_};
        }
        return entries_->search(given, [&](const std::string& name, const ListedEntry& entry) {
            const PassedOver kind = kind_of_entry(directory_.get(), name, entry);
            if (kind == PassedOver::None &&
                is_own_output(directory_.get(), name, entry, own_output_)) {
                return PassedOver::OwnOutput;
            }
            return kind;
        });
    }

    // Made without a name, and locked before it gets one at the swap, so that no other run
    // can find it unlocked and take it for a leftover, and nothing of it is left should the
    // run end before then.
    Made make_replacement(const Settings& settings) override {
        if (!take_turn_to_convert()) {
            return {nullptr, {.refusal = Refusal::DirectoryInUse}};
        }
        if (names_are_fixed()) {
            return {nullptr, {.refusal = Refusal::NamesFixed}};
        }
        if (!abilities_.unnamed_files) {
            return make_named_replacement(settings);
        }
        FileDescriptor file{
            sys::openat(directory_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, private_mode)};
        if (!file) {
            const int error = errno;
            abilities_.unnamed_files = !unnamed_files_unsupported(error);
            if (abilities_.unnamed_files) {
                return {nullptr, {"openat", error}};
            }
            return make_named_replacement(settings);
        }
        FileDescriptor lock_holder = duplicate(file.get());
        if (!lock_holder) {
            return {nullptr, {"fcntl", errno}};
        }
        const auto status = stat_of(file.get());
        if (!status) {
            return {nullptr, {"fstat", errno}};
        }
        if (!claim_temporary_now_or_go_unlocked(file.get())) {
            return {nullptr, {"flock", errno}};
        }
        return {replacement_without_name(directory_.get(), abilities_, user_, std::move(file),
                                         std::move(lock_holder), *status, settings)};
    }

    // Opened as a replacement opens the found file, but neither locked nor leased.
    std::unique_ptr<Reading> open_to_read(std::string_view name) override {
        const std::string terminated{name};
        FileDescriptor file{
            sys::openat(directory_.get(), terminated.c_str(), O_RDONLY | safe_open_flags, 0)};
        const auto status = file ? stat_of(file.get()) : std::nullopt;
        if (!status || !S_ISREG(status->st_mode)) {
            return nullptr;
        }
        return std::make_unique<PosixReading>(std::move(file));
    }

    std::optional<FileId> file_id(std::string_view name) override {
        const std::string terminated{name};
        const auto status = stat_of_name(directory_.get(), terminated.c_str());
        return status ? std::optional{id_of(*status)} : std::nullopt;
    }

    // Many small files flushed one by one cost a journal commit each; flushed together,
    // one. Only on a file system known to keep what syncfs() flushes on a disk, and
    // where this directory has not shown that it cannot put a file in place with every
    // check: the first file made here tells whether files can be made without a name, the
    // first swap whether names can be exchanged, and every file system that makes batches
    // does both. Each waiting file holds two descriptors; those open already (the
    // directories the run keeps, what it inherited) are not free, and some stay free for
    // the directories that later arguments open.
    std::size_t batch_room() override {
        if (!abilities_.unnamed_files || !abilities_.exchange || !on_journaled_disk()) {
            return 1;
        }
        rlimit limit{};
        const std::size_t taken = descriptors_open() + descriptors_kept_free;
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur <= taken) {
            return 1;
        }
        return std::clamp<std::size_t>((limit.rlim_cur - taken) / 2, 1, largest_batch);
    }

    std::uint64_t file_system() const override { return identity_.device; }

    Step make_durable() override {
        if (sys::syncfs(directory_.get()) != 0) {
            return Cause{"syncfs", errno};
        }
        return {};
    }

    Step flush() override {
        if (!flush_directory(directory_.get(), abilities_)) {
            return Cause{"fsync", errno};
        }
        return {};
    }

private:
    static constexpr std::size_t descriptors_kept_free = 16;
    static constexpr std::size_t largest_batch = 1024;

    // A file is converted only in the run's turn: whoever has not waited for it changes
    // nothing while another run has the directory. Where the lock file cannot be made or
    // locked, the directory cannot be locked, and the run goes on.
    bool take_turn_to_convert() { return take_turn() == Turn::Taken; }

    bool on_journaled_disk() {
        if (!journaled_) {
            struct statfs mounted {};
            const bool known =
                ::fstatfs(directory_.get(), &mounted) == 0 &&
                std::find(std::begin(journaled_file_systems), std::end(journaled_file_systems),
                          static_cast<std::uint32_t>(mounted.f_type)) !=
                    std::end(journaled_file_systems);
            journaled_ = known && (static_cast<std::uint32_t>(mounted.f_type) != EXT4_SUPER_MAGIC ||
                                   ext_has_journal(opened_.st_dev));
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
    Made make_named_replacement(const Settings& settings) {
        FileDescriptor file = create_named();
        if (!file && errno == EEXIST) {
            if (!remove_leftover(directory_.get(), user_)) {
                return {nullptr, {.refusal = Refusal::TemporaryNameInUse}};
            }
            file = create_named();
        }
        if (!file) {
            return {nullptr, {"openat", errno}};
        }
        const auto status = stat_of(file.get());
        if (!status) {
            return {nullptr, {"fstat", errno}};
        }
        FileDescriptor lock_holder = duplicate(file.get());
        auto replacement =
            replacement_under_name(directory_.get(), abilities_, user_, std::move(file),
                                   std::move(lock_holder), *status, settings);
        if (!replacement) {
            return {nullptr, {.refusal = Refusal::TemporaryNameInUse}};
        }
        return {std::move(replacement)};
    }

    FileDescriptor create_named() const {
        return FileDescriptor{sys::openat(directory_.get(), temporary_name,
                                          O_WRONLY | O_CREAT | O_EXCL | safe_open_flags,
                                          private_mode)};
    }

    bool read_listing() {
        FileDescriptor listing_fd = duplicate(directory_.get());
        if (!listing_fd) {
            listing_failure_ = {"fcntl", errno};
            return false;
        }
        const DirectoryListing listing{::fdopendir(listing_fd.get())};
        if (!listing) {
            listing_failure_ = {"fdopendir", errno};
            return false;
        }
        listing_fd.release();
        ListedEntries<ListedEntry>::Reading read;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(listing.get());
            if (entry == nullptr) {
                break;
            }
            if (is_hidden(entry->d_name)) {
                // "." and ".." are directories first; a hidden file is hidden.
                const PassedOver kind =
                    kind_of_entry(directory_.get(), entry->d_name, {entry->d_type, entry->d_ino});
                read.add_passed_over(entry->d_name,
                                     kind == PassedOver::None ? PassedOver::Hidden : kind);
            } else {
                read.add_found(entry->d_name, {entry->d_type, entry->d_ino});
            }
        }
        if (errno != 0) {
            listing_failure_ = {"readdir", errno};
            return false;
        }
        entries_.emplace(std::move(read));
        own_output_ = own_output_files();
        return true;
    }

    FileDescriptor directory_;
    struct stat opened_;
    FileId identity_;
    // Asked once: it does not change during a run.
    uid_t user_;
    Abilities abilities_;
    // Set once the run converts here: in its turn, or where the directory cannot be locked.
    std::optional<bool> alone_;
    RunLock run_lock_;
    std::optional<bool> fixed_names_;
    std::optional<bool> journaled_;
    std::optional<ListedEntries<ListedEntry>> entries_;
    Cause listing_failure_{};
    std::vector<struct stat> own_output_;
};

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
    return split_after_last(pattern, "/");
}

// Only a directory that is not there, or a path with a name that nothing can have, counts
// as a search that finds nothing.
DirectoryOpening open_directory(std::string_view path) {
    const std::string name{path.empty() ? "." : path};
    FileDescriptor directory{::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (!directory) {
        const bool missing = errno == ENOENT || errno == ENOTDIR ||
                             (errno == ENAMETOOLONG && holds_impossible_name(name));
        if (errno == EMFILE || errno == ENFILE) {
            return {Listing::NoRoom, nullptr, {"open", errno}};
        }
        return {missing ? Listing::Missing : Listing::Unreadable, nullptr, {"open", errno}};
    }
    const auto opened = stat_of(directory.get());
    if (!opened) {
        return {Listing::Unreadable, nullptr, {"fstat", errno}};
    }
    return {Listing::Read, std::make_unique<PosixDirectory>(std::move(directory), *opened)};
}

} // namespace fendix::platform
