// What the replacement and the directory on POSIX systems both do with the directory's
// files: what they learn it allows, their status, their locks, and the temporary name.
#pragma once

#include "platform.hpp"
#include "posix_calls.hpp"

#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fendix::platform {

// Opening never follows a symbolic link and never waits on a FIFO or a device.
inline constexpr int safe_open_flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
inline constexpr uid_t root = 0;

// The system calls take a terminated string, which the name, a literal, has.
inline constexpr const char* temporary_name = temporary_file_name.data();
static_assert(temporary_file_name.data()[temporary_file_name.size()] == '\0');

inline std::optional<struct stat> stat_of_name(int directory, const char* name) {
    struct stat status {};
    if (::fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return status;
}

inline std::optional<struct stat> stat_of(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return std::nullopt;
    }
    return status;
}

inline bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

inline FileId id_of(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// Whether `name` in `directory` still is the file that `status` describes.
inline bool still_names(int directory, const char* name, const struct stat& status) {
    const auto now = stat_of_name(directory, name);
    return now && same_file(*now, status);
}

// What the directory's file system and the program's rights allow, learnt from the first
// file that needs it and not asked again: each answer holds for the whole run.
struct Abilities {
    // A file made without a name gets one at the swap through its descriptor, which needs
    // a privilege, or else through /proc; without either it is made under its name.
    bool unnamed_files = ::access("/proc/self/fd", X_OK) == 0;
    bool link_by_descriptor = true;
    bool exchange = true;
    bool directory_flush = true;
    // Set while the run holds the directory's lock, when no other run can be converting
    // there.
    bool other_runs_kept_out = false;
};

// The locks runs tell one another with; none of them waits. Where the file system has no
// locks at all, taking one counts as done and the run goes on unlocked, leaving one run at a
// time to the user, as on DOS; any other refusal means that the file is not this run's to
// take, and errno says why.

// Exclusive: the run's own temporary file, or a leftover it is about to remove, is this
// run's and no other's.
bool claim_temporary_now_or_go_unlocked(int fd);

// Shared: the found file is in use by a run, which tells other runs so while it stands
// under the temporary name for a moment.
bool mark_found_in_use_now_or_go_unlocked(int fd);

// Whether another run holds a lock on the file. Only a lock held elsewhere answers yes; a
// file system without locks, or any other failure, answers no. Asking takes a shared lock
// for as long as the descriptor stays open.
bool in_use_by_another_run(int fd);

// Some file systems cannot flush a directory and say so with EINVAL.
bool flush_directory(int directory, Abilities& abilities);

// A leftover of an interrupted run is removed, never written into: someone who opened it
// while it had another file's permissions could still write through that descriptor into
// the converted file. It is removed only once locked, so never while another run uses it,
// and only when it is this user's own unless the user is root. No run ever leaves a user's
// only copy of anything under the name, so what passes these tests is a run's own
// leftover. One with other names, such as the old version of a hard-linked file that a
// run was killed in swapping out, loses nothing by the removal: its bytes live on under
// those names. True once the name is free.
bool remove_leftover(int directory, uid_t user);

} // namespace fendix::platform
