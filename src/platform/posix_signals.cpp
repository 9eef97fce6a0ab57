#include "posix_signals.hpp"

#include "platform.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>

namespace fendix::platform {

namespace {

// Only lock-free values may be shared with a signal handler.
volatile std::sig_atomic_t broken = 0;
volatile std::sig_atomic_t leased = -1;

constexpr int lease_signal = SIGIO;

// The signal that asked the run to stop, or 0.
volatile std::sig_atomic_t stop_signal = 0;

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

void on_stop(int signal) {
    stop_signal = signal;
}

// Runs between any two instructions of the program: only async-signal-safe calls.
// Only one lease is held at a time, and its signal has come before the lease is given up.
void on_lease_break(int /*signal*/) {
    const int saved_errno = errno;
    const int fd = leased;
    if (::fcntl(fd, F_GETLEASE) == F_RDLCK) {
        static_cast<void>(::fcntl(fd, F_SETLEASE, F_RDLCK));
    } else {
        broken = 1;
    }
    errno = saved_errno;
}

} // namespace

// Cannot fail: the signal exists and may be caught.
void catch_lease_breaks() {
    struct sigaction action {};
    action.sa_handler = on_lease_break;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    static_cast<void>(::sigaction(lease_signal, &action, nullptr));
}

void watch_lease(int fd) {
    leased = fd;
    broken = 0;
}

void catch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = on_stop;
    sigemptyset(&action.sa_mask);
    for (const int signal : stop_signals) {
        static_cast<void>(::sigaction(signal, &action, nullptr));
    }
}

bool stop_requested() {
    return stop_signal != 0;
}

// The default action, which ends the process by this signal, so that the shell sees an
// interrupted command.
void end_as_stopped() {
    const int signal = stop_signal;
    static_cast<void>(std::signal(signal, SIG_DFL));
    static_cast<void>(std::raise(signal));
    std::_Exit(EXIT_FAILURE);
}

bool lease_broken() {
    return broken != 0;
}

} // namespace fendix::platform
