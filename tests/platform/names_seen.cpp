/*
 * Collects the names that appear in a directory, whether created there or moved in. The watch
 * begins in the constructor and the kernel queues the events; names() empties that queue without
 * waiting and returns everything gathered since the start, repeats included.
 */
#include "names_seen.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <sys/inotify.h>
#include <unistd.h>

namespace fendix::test {

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

} // namespace

NamesSeen::NamesSeen(const std::filesystem::path& directory)
    : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0) {
        fail("inotify_init1");
    }
    if (::inotify_add_watch(fd_, directory.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
        ::close(fd_);
        fail("inotify_add_watch " + directory.string());
    }
}

NamesSeen::~NamesSeen() {
    ::close(fd_);
}

std::vector<std::string> NamesSeen::names() {
    // Room for many events at once, aligned as the events in it are.
    alignas(inotify_event) char events[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(fd_, events, sizeof events);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // The descriptor does not block, so EAGAIN means that the queue is empty.
        if (count < 0 && errno == EAGAIN) {
            return seen_;
        }
        if (count <= 0) {
            fail("read inotify events");
        }
        for (ssize_t at = 0; at < count;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            // Once events were dropped the list would have gaps, so this throws instead of
            // returning it.
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
                throw std::runtime_error("more names appeared than inotify could hold");
            }
            if (event->len > 0) {
                seen_.emplace_back(event->name);
            }
            // Events vary in length: len counts the name with its padding.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

} // namespace fendix::test
