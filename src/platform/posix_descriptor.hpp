// What every part of the POSIX platform does with file descriptors.
#pragma once

#include "posix_calls.hpp"

#include <cerrno>
#include <cstdint>
#include <span>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace fendix::platform {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        FileDescriptor old{std::exchange(fd_, std::exchange(other.fd_, -1))};
        return *this;
    }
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

inline FileDescriptor duplicate(int fd) {
    return FileDescriptor{::fcntl(fd, F_DUPFD_CLOEXEC, 0)};
}

inline bool write_all(int fd, std::span<const std::uint8_t> bytes) {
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

} // namespace fendix::platform
