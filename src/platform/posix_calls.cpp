#include "posix_calls.hpp"

#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fendix::platform::sys {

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

int fsync(int fd) {
    return ::fsync(fd);
}

int renameat(int directory, const char* from, const char* to) {
    return ::renameat(directory, from, directory, to);
}

int unlinkat(int directory, const char* name) {
    return ::unlinkat(directory, name, 0);
}

int flock(int fd, int operation) {
    return ::flock(fd, operation);
}

int close(int fd) {
    return ::close(fd);
}

} // namespace fendix::platform::sys
