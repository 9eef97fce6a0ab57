/*
 * Passes each call straight on and returns its result with errno untouched; nothing is retried
 * here, so callers such as write_all handle EINTR and short counts themselves.
 */
#include "posix_calls.hpp"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fendix::platform::sys {

// `mode` counts only when the flags create a file (O_CREAT, O_TMPFILE); otherwise callers pass 0.
int openat(int directory, const char* name, int flags, mode_t mode) {
    return ::openat(directory, name, flags, mode);
}

ssize_t read(int fd, void* into, std::size_t size) {
    return ::read(fd, into, size);
}

ssize_t write(int fd, const void* bytes, std::size_t size) {
    return ::write(fd, bytes, size);
}

int fchmod(int fd, mode_t mode) {
    return ::fchmod(fd, mode);
}

int fchown(int fd, uid_t user, gid_t group) {
    return ::fchown(fd, user, group);
}

int fsync(int fd) {
    return ::fsync(fd);
}

int syncfs(int fd) {
    return ::syncfs(fd);
}

int renameat(int directory, const char* from, const char* to) {
    return ::renameat(directory, from, directory, to);
}

// Both names must exist, or it fails with ENOENT.
int exchange(int directory, const char* from, const char* to) {
    return ::renameat2(directory, from, directory, to, RENAME_EXCHANGE);
}

int linkat(int from_directory, const char* from, int directory, const char* name, int flags) {
    return ::linkat(from_directory, from, directory, name, flags);
}

int unlinkat(int directory, const char* name) {
    return ::unlinkat(directory, name, 0);
}

// The lock belongs to the open file description, so a descriptor from duplicate() shares it.
int flock(int fd, int operation) {
    return ::flock(fd, operation);
}

int set_lease(int fd, int type) {
    return ::fcntl(fd, F_SETLEASE, type);
}

int get_lease(int fd) {
    return ::fcntl(fd, F_GETLEASE);
}

// Size 0 returns the length needed; a list that has outgrown the buffer gives ERANGE, on which
// fetch_whole starts over.
ssize_t listxattr(int fd, char* names, std::size_t size) {
    return ::flistxattr(fd, names, size);
}

ssize_t getxattr(int fd, const char* name, void* value, std::size_t size) {
    return ::fgetxattr(fd, name, value, size);
}

// Flags of 0 create the attribute or replace its value.
int setxattr(int fd, const char* name, const void* value, std::size_t size) {
    return ::fsetxattr(fd, name, value, size, 0);
}

int removexattr(int fd, const char* name) {
    return ::fremovexattr(fd, name);
}

int futimens(int fd, const timespec times[2]) {
    return ::futimens(fd, times);
}

// Not to be repeated after EINTR: Linux has already freed the number, which may be another file's
// by then.
int close(int fd) {
    return ::close(fd);
}

} // namespace fendix::platform::sys
