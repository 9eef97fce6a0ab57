#include "posix_replacement.hpp"

#include "posix_attributes.hpp"
#include "posix_calls.hpp"
#include "posix_signals.hpp"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fendix::platform {

namespace {

constexpr mode_t permission_bits = 07777;
constexpr mode_t any_write_bit = S_IWUSR | S_IWGRP | S_IWOTH;

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// As far as the system can tell: every write changes the size or the modification time.
bool same_bytes(const struct stat& a, const struct stat& b) {
    return same_file(a, b) && a.st_size == b.st_size && same_time(a.st_mtim, b.st_mtim);
}

// Not even written to with the modification time set back afterwards, nor given another
// mode, owner, ACL or attribute: each changes the change time, which no program can set.
// A rename changes it too.
bool untouched(const struct stat& a, const struct stat& b) {
    return same_bytes(a, b) && same_time(a.st_ctim, b.st_ctim);
}

bool same_owners(const struct stat& a, const struct stat& b) {
    return a.st_uid == b.st_uid && a.st_gid == b.st_gid;
}

// Who may use the file, as far as its status tells; its ACL and attributes are asked apart.
bool same_access(const struct stat& a, const struct stat& b) {
    return same_owners(a, b) && a.st_mode == b.st_mode;
}

enum class Lease { Held, InUse, None };

// A read lease: granted to the file's owner, or a process with CAP_LEASE, on a local file
// system, and only while no other program has the file open for writing. Readers never
// break it; a writer that opens the file, or a program that cuts it, does. Without one the
// checks before the replacement still stand, and they stand with one too: a lease sees
// only the opens made through this machine's kernel, not writes that reach a network or
// FUSE file system some other way. `stops` is given the count that tells whether a stop
// from the terminal has given the lease up since.
Lease take_lease(int fd, int& stops) {
    if (const auto taken = take_read_lease(fd)) {
        stops = *taken;
        return Lease::Held;
    }
    return errno == EAGAIN ? Lease::InUse : Lease::None;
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

// Whether what the name stands for is another live run's temporary file. None can be while
// the run holds its directory's lock. Elsewhere only a run's own lock tells one, never a
// failure: a save that cannot be opened or locked is a user's, and stays under its name.
bool held_by_another_run(int directory, const char* name, const Abilities& abilities) {
    if (abilities.other_runs_kept_out) {
        return false;
    }
    const FileDescriptor file{sys::openat(directory, name, O_RDONLY | safe_open_flags, 0)};
    return file && in_use_by_another_run(file.get());
}

class PosixReplacement final : public Replacement {
public:
    // `file` is the temporary file, which `made` describes, under the temporary name
    // when `named`, and otherwise under no name until the swap; `lock` is a second
    // descriptor of it that keeps its lock once `file` has been closed.
    PosixReplacement(int directory, Abilities& abilities, uid_t user, FileDescriptor file,
                     FileDescriptor lock, const struct stat& made, bool named, bool keep_date)
        : directory_(directory), abilities_(abilities), user_(user), file_(std::move(file)),
          lock_(std::move(lock)), made_stat_(made), made_named_(named), named_(named),
          keep_date_(keep_date) {}
    PosixReplacement(const PosixReplacement&) = delete;
    PosixReplacement& operator=(const PosixReplacement&) = delete;
    // Removed while still locked, and only while the name is still this file's; the found
    // file is given up first, so that the run which takes the name next can have it.
    ~PosixReplacement() override {
        found_ = FileDescriptor{-1};
        if (!committed_ && still_names(directory_, temporary_name, made_stat_)) {
            sys::unlinkat(directory_, temporary_name);
        }
    }

    // Locked when it has been created under its name, where another run may have found it
    // unlocked and taken it for a leftover; it must still be under its name then.
    [[nodiscard]] bool lock_as_named() const {
        return lock_ && claim_temporary_now_or_go_unlocked(file_.get()) &&
               still_names(directory_, temporary_name, made_stat_);
    }

    Opening open_found(std::string_view name) override {
        found_name_ = name;
        found_ = FileDescriptor{
            sys::openat(directory_, found_name_.c_str(), O_RDONLY | safe_open_flags, 0)};
        // Without waiting, an open that another program's lease holds up fails at once.
        if (!found_ && errno == EWOULDBLOCK) {
            return {Found::InUse, {.refusal = Refusal::InUse}};
        }
        if (!found_) {
            return {Found::NotOpened, {"openat", errno}};
        }
        lease_ = take_lease(found_.get(), lease_stops_);
        const auto status = stat_of(found_.get());
        if (!status) {
            return {Found::NotOpened, {"fstat", errno}};
        }
        if (!S_ISREG(status->st_mode)) {
            return {Found::NotOpened, {"openat", EINVAL}};
        }
        found_stat_ = *status;
        if (!writable()) {
            return {Found::ReadOnly, {.refusal = Refusal::ReadOnly}};
        }
        // While the old file stands under the temporary name for a moment, the lock tells
        // other runs that it is in use.
        if (lease_ == Lease::InUse || !mark_found_in_use_now_or_go_unlocked(found_.get())) {
            return {Found::InUse, {.refusal = Refusal::InUse}};
        }
        return {Found::Opened};
    }

    // Once another program opens the file for writing, the rest is not read: that
    // program waits until the file is given up.
    // A read of a file that gives less than asked for has reached its end; should it not
    // have, the count of bytes read tells commit().
    Count read(std::span<std::uint8_t> into) override {
        if (at_end_ || (lease_break_seen() && !lease_unbroken())) {
            return {0};
        }
        for (;;) {
            const ssize_t count = sys::read(found_.get(), into.data(), into.size());
            if (count >= 0) {
                bytes_read_ += static_cast<std::uint64_t>(count);
                at_end_ = static_cast<std::size_t>(count) < into.size();
                return {static_cast<std::size_t>(count)};
            }
            if (errno != EINTR || stop_requested()) {
                return {std::nullopt, {"read", errno}};
            }
        }
    }

    Step write(std::span<const std::uint8_t> bytes) override {
        return step(write_all(file_.get(), bytes) || failed("write"));
    }

    Step commit() override {
        return step(carry_permissions() && (sys::fsync(file_.get()) == 0 || failed("fsync")) &&
                    (file_.close() || failed("close")) && put_in_place() &&
                    (flush_link_count() || failed("fsync")) &&
                    (flush_directory(directory_, abilities_) || failed("fsync")));
    }

    Step seal() override { return step(carry_permissions() && (file_.close() || failed("close"))); }

    // A stop asked for while the bytes went to the disk still leaves the file as it was.
    Step put_in_place() override {
        return step((found_unchanged() || refused(Refusal::ChangedMeanwhile)) &&
                    (!stop_requested() || refused(Refusal::Stopped)) && swap_in());
    }

    FileId found_file() const override { return id_of(found_stat_); }

    FileId made_file() const override { return id_of(made_stat_); }

private:
    // Each records why the step failed, and returns false.
    bool failed(std::string_view call) const {
        failure_ = {call, errno};
        return false;
    }
    bool refused(Refusal refusal) const {
        failure_ = {.refusal = refusal};
        return false;
    }
    Step step(bool done) const { return done ? Step{} : Step{failure_}; }

    // Root may write anything, so for root a file without any write bit counts as
    // read-only, as it does on DOS.
    bool writable() const {
        if (user_ == root) {
            return (found_stat_.st_mode & any_write_bit) != 0;
        }
        return ::faccessat(directory_, found_name_.c_str(), W_OK,
                           AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
    }

    // Until the owner and group are the found file's and its ACL is in place, the file
    // grants nobody but its owner anything; the permission bits come last, as the ACL
    // already has them. What is carried is kept, to be compared with the found file once
    // it has been swapped out.
    bool carry_permissions() {
        if (!keep_owner_and_group()) {
            return false;
        }
        attributes_ = attributes_of(found_.get());
        return (attributes_ || failed("xattr")) &&
               (give_attributes(file_.get(), *attributes_, user_ == root) || failed("xattr")) &&
               (sys::fchmod(file_.get(), found_stat_.st_mode & permission_bits) == 0 ||
                failed("fchmod")) &&
               carry_times();
    }

    // After the last write, which would set the modification time again, and before the
    // file takes the name, so that no moment shows the new bytes without the old date.
    bool carry_times() const {
        if (!keep_date_) {
            return true;
        }
        const timespec times[] = {found_stat_.st_atim, found_stat_.st_mtim};
        return sys::futimens(file_.get(), times) == 0 || failed("futimens");
    }

    // The owner and group stay the found file's, or the file is not replaced: given to
    // whoever converted it, it would let that user's groups in and shut its owner out, and
    // run with the converter's rights were it a set-user-ID program. Only root may give a
    // file away, and others a file of their own to a group of theirs. A file system may
    // take the call and still keep an owner of its own, which the file's status then shows.
    bool keep_owner_and_group() const {
        if (same_owners(made_stat_, found_stat_)) {
            return true;
        }
        if (sys::fchown(file_.get(), found_stat_.st_uid, found_stat_.st_gid) != 0) {
            return failed("fchown");
        }
        const auto now = stat_of(file_.get());
        return (now && same_owners(*now, found_stat_)) || refused(Refusal::OwnerNotKept);
    }

    bool read_whole(const struct stat& status) const {
        return bytes_read_ == static_cast<std::uint64_t>(status.st_size);
    }

    // A lease is asked for its state, not only trusted to have sent its signal, which does
    // not tell whose lease broke. One given up for a stop from the terminal tells nothing.
    bool lease_unbroken() const {
        return lease_ != Lease::Held || leases_given_up_since(lease_stops_) ||
               sys::get_lease(found_.get()) == F_RDLCK;
    }

    // Nobody has changed the found file since it was first read, and every byte it holds
    // was read: even a write that set the modification time back shows in the change time.
    bool found_unchanged() const {
        const auto now = stat_of(found_.get());
        return lease_unbroken() && now && untouched(*now, found_stat_) && read_whole(*now);
    }

    // The name is given at the last moment, so that until then nothing of this run's can
    // be left behind. It is taken only from a leftover that no live run holds.
    bool give_temporary_name() {
        if (named_) {
            return true;
        }
        named_ = link_as_temporary(directory_, lock_.get(), abilities_);
        if (!named_ && errno == EEXIST) {
            if (!remove_leftover(directory_, user_)) {
                return refused(Refusal::TemporaryNameInUse);
            }
            named_ = link_as_temporary(directory_, lock_.get(), abilities_);
        }
        return named_ || failed("linkat");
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
                return failed("renameat2");
            }
            abilities_.exchange = false;
        }
        if (!abilities_.exchange) {
            return rename_in_place();
        }
        if (!still_names(directory_, found_name_.c_str(), made_stat_)) {
            return settle_what_took_the_name();
        }
        if (!retake_lease_if_exchanged_as_read()) {
            static_cast<void>(sys::exchange(directory_, temporary_name, found_name_.c_str()));
            return refused(Refusal::ChangedMeanwhile);
        }
        committed_ = true;
        // Removed while its lock still tells other runs that it is in use, so that none of
        // them can take the name in between and lose its own file to this removal. The old
        // file is under no name then, so the run that takes the name next finds the found
        // name free of this run's lease.
        const bool removed = sys::unlinkat(directory_, temporary_name) == 0 || failed("unlinkat");
        found_ = FileDescriptor{-1};
        return removed;
    }

    // After the swap the found name holds something other than this run's file: another
    // run's temporary file, which stood under the temporary name at the swap and goes back
    // to it, or a user's save made just after the swap, which stays under its name while
    // the old file it replaces is removed. Either way the file counts as changed meanwhile.
    bool settle_what_took_the_name() {
        if (held_by_another_run(directory_, found_name_.c_str(), abilities_)) {
            static_cast<void>(sys::exchange(directory_, temporary_name, found_name_.c_str()));
            return refused(Refusal::TemporaryNameInUse);
        }
        if (still_names(directory_, temporary_name, found_stat_)) {
            static_cast<void>(sys::unlinkat(directory_, temporary_name));
        }
        return refused(Refusal::ChangedMeanwhile);
    }

    // Checked after the swap, which changes the change time: the size and modification
    // time must show no write; the mode, owner, ACL and attributes must be those carried
    // over, so that a chmod or setfacl made just before the swap is never undone; and a
    // read lease can be taken again only while no program has the file open for writing.
    // A program that opens it for writing counts as a writer from before it breaks the
    // lease, so this catches one that found the old file under its name just before the
    // swap and is still on its way to the lease, which would otherwise write into the old
    // file after it is gone.
    bool retake_lease_if_exchanged_as_read() const {
        if (!still_names(directory_, temporary_name, found_stat_)) {
            return false;
        }
        const auto now = stat_of(found_.get());
        if (!now || !same_bytes(*now, found_stat_) || !same_access(*now, found_stat_) ||
            attributes_of(found_.get()) != attributes_) {
            return false;
        }
        return lease_ != Lease::Held || sys::set_lease(found_.get(), F_RDLCK) == 0;
    }

    // A file made without a name was flushed with no link to it, and the name it got since
    // changed its inode again. Without a journal the directory's flush does not carry that
    // change, so a power cut could leave the name leading to a file that is not there;
    // with one, this flush commits the swap too and leaves the directory's flush little to
    // do. Files that wait in a batch have no such flush: a batch is made only on a file
    // system known to keep a journal.
    bool flush_link_count() const { return made_named_ || sys::fsync(lock_.get()) == 0; }

    // Without the swap, the found file is given up first: a file system that sees it still
    // open would make the rename two steps (FUSE hides the old file under another name
    // first), and a loss of power between them would leave the name empty. It is then
    // checked by its name, and the rename follows at once; whatever takes the name in the
    // moment between the two (a round trip on a network or FUSE file system) is lost.
    bool rename_in_place() {
        found_ = FileDescriptor{-1};
        const auto now = stat_of_name(directory_, found_name_.c_str());
        if (!now || !untouched(*now, found_stat_) || !read_whole(*now) ||
            !still_names(directory_, temporary_name, made_stat_)) {
            return refused(Refusal::ChangedMeanwhile);
        }
        committed_ = sys::renameat(directory_, temporary_name, found_name_.c_str()) == 0;
        return committed_ || failed("renameat");
    }

    int directory_;
    Abilities& abilities_;
    uid_t user_;
    FileDescriptor file_;
    // The lock belongs to the open file, which this second descriptor keeps open once
    // file_ has been closed, until the rename or the removal is done.
    FileDescriptor lock_;
    // The temporary file as it was made, and whether under the temporary name.
    struct stat made_stat_;
    bool made_named_;
    bool named_;
    std::string found_name_;
    FileDescriptor found_{-1};
    // The found file as it was when opened.
    struct stat found_stat_ {};
    // Its ACL and attributes, as given to the temporary file.
    std::optional<Attributes> attributes_;
    Lease lease_ = Lease::None;
    int lease_stops_ = 0;
    std::uint64_t bytes_read_ = 0;
    bool at_end_ = false;
    bool committed_ = false;
    // Why the last step failed.
    mutable Cause failure_{};
    bool keep_date_;
};

} // namespace

std::unique_ptr<Replacement> replacement_without_name(int directory, Abilities& abilities,
                                                      uid_t user, FileDescriptor file,
                                                      FileDescriptor lock, const struct stat& made,
                                                      const Settings& settings) {
    return std::make_unique<PosixReplacement>(directory, abilities, user, std::move(file),
                                              std::move(lock), made, false, settings.keep_date);
}

std::unique_ptr<Replacement> replacement_under_name(int directory, Abilities& abilities, uid_t user,
                                                    FileDescriptor file, FileDescriptor lock,
                                                    const struct stat& made,
                                                    const Settings& settings) {
    auto replacement =
        std::make_unique<PosixReplacement>(directory, abilities, user, std::move(file),
                                           std::move(lock), made, true, settings.keep_date);
    if (!replacement->lock_as_named()) {
        return nullptr;
    }
    return replacement;
}

} // namespace fendix::platform
