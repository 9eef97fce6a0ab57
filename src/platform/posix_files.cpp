#include "posix_files.hpp"

#include "posix_descriptor.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include <sys/file.h>

namespace fendix::platform {

namespace {

bool lock_now_or_go_unlocked(int fd, int kind) {
    return sys::flock(fd, kind | LOCK_NB) == 0 || errno == ENOLCK || errno == EOPNOTSUPP;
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
    if (claim_temporary_now_or_go_unlocked(file.get())) {
        return file;
    }
    if (errno != EBADF) {
        return FileDescriptor{-1};
    }
    FileDescriptor for_writing = open_leftover(directory, O_WRONLY);
    if (for_writing && claim_temporary_now_or_go_unlocked(for_writing.get())) {
        return for_writing;
    }
    return FileDescriptor{-1};
}

} // namespace

std::string system_words(const Cause& cause) {
    if (cause.call.empty()) {
        return {};
    }
    return std::string(cause.call) + ": " + std::strerror(cause.error);
}

bool claim_temporary_now_or_go_unlocked(int fd) {
    return lock_now_or_go_unlocked(fd, LOCK_EX);
}

bool mark_found_in_use_now_or_go_unlocked(int fd) {
    return lock_now_or_go_unlocked(fd, LOCK_SH);
}

bool in_use_by_another_run(int fd) {
    return sys::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

bool flush_directory(int directory, Abilities& abilities) {
    if (!abilities.directory_flush || sys::fsync(directory) == 0) {
        return true;
    }
    abilities.directory_flush = errno != EINVAL;
    return !abilities.directory_flush;
}

bool remove_leftover(int directory, uid_t user) {
    FileDescriptor file = open_leftover(directory, O_RDONLY);
    if (!file) {
        return errno == ENOENT;
    }
    file = locked_leftover(directory, std::move(file));
    const auto status = file ? stat_of(file.get()) : std::nullopt;
    return status && still_names(directory, temporary_name, *status) && S_ISREG(status->st_mode) &&
           (status->st_uid == user || user == root) &&
           sys::unlinkat(directory, temporary_name) == 0;
}

} // namespace fendix::platform
