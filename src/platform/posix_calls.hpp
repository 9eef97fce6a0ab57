// The system calls through which a found file becomes its replacement, each of which can
// fail in ways that decide whether a file is lost. The program links posix_calls.cpp, which
// makes them; the tests link a substitute that fails any of them on demand.
// The calls that only ask (fstat, fstatat, faccessat, fstatfs, getrlimit, ioctl, readdir)
// are made directly: a failure of theirs reads as a file that has changed, is not there or
// may not be batched, all of which the tests make for real. So is the opening of the
// directory, which comes before any file is touched.
#pragma once

#include <cstddef>

#include <sys/types.h>
#include <time.h>

namespace fendix::platform::sys {

int openat(int directory, const char* name, int flags, mode_t mode);
ssize_t read(int fd, void* into, std::size_t size);
ssize_t write(int fd, const void* bytes, std::size_t size);
int fchmod(int fd, mode_t mode);
int fchown(int fd, uid_t user, gid_t group);
int fsync(int fd);
// Flushes the whole file system that `fd` is on.
int syncfs(int fd);
int renameat(int directory, const char* from, const char* to);
// Swaps what the two names stand for, in one step.
int exchange(int directory, const char* from, const char* to);
int linkat(int from_directory, const char* from, int directory, const char* name, int flags);
int unlinkat(int directory, const char* name);
int flock(int fd, int operation);
int set_lease(int fd, int type);
// The lease's type, F_UNLCK once it is broken or gone.
int get_lease(int fd);
// An open file's extended attributes, its access ACL among them.
ssize_t listxattr(int fd, char* names, std::size_t size);
ssize_t getxattr(int fd, const char* name, void* value, std::size_t size);
int setxattr(int fd, const char* name, const void* value, std::size_t size);
int removexattr(int fd, const char* name);
// Sets an open file's access and modification times, in that order.
int futimens(int fd, const timespec times[2]);
int close(int fd);

} // namespace fendix::platform::sys
