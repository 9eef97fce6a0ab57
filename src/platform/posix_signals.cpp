#include "posix_signals.hpp"

#include <cerrno>
#include <csignal>

#include <fcntl.h>

namespace fendix::platform {

namespace {

// Only a lock-free flag may be shared with a signal handler.
volatile std::sig_atomic_t broken = 0;

constexpr int lease_signal = SIGIO;

// Runs between any two instructions of the program: only async-signal-safe calls.
void on_lease_break(int /*signal*/, siginfo_t* info, void* /*context*/) {
    const int saved_errno = errno;
    if (::fcntl(info->si_fd, F_GETLEASE) == F_RDLCK) {
        static_cast<void>(::fcntl(info->si_fd, F_SETLEASE, F_RDLCK));
    } else {
        broken = 1;
    }
    errno = saved_errno;
}

} // namespace

// Neither can fail: the signal exists and may be caught, and the descriptor is open.
void catch_lease_breaks() {
    struct sigaction action {};
    action.sa_sigaction = on_lease_break;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    static_cast<void>(::sigaction(lease_signal, &action, nullptr));
}

// A signal chosen with F_SETSIG, even the default one, carries the descriptor.
void route_lease_breaks(int fd) {
    static_cast<void>(::fcntl(fd, F_SETSIG, lease_signal));
}

bool lease_broken() {
    return broken != 0;
}

void forget_broken_lease() {
    broken = 0;
}

} // namespace fendix::platform
