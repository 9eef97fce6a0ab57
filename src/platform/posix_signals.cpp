#include "posix_signals.hpp"

#include "platform.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>

namespace fendix::platform {

namespace {

// Only a lock-free flag may be shared with a signal handler.
volatile std::sig_atomic_t broken = 0;

constexpr int lease_signal = SIGIO;

// The signal that asked the run to stop, or 0.
volatile std::sig_atomic_t stop_signal = 0;

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

void on_stop(int signal) {
    stop_signal = signal;
}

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

void forget_broken_lease() {
    broken = 0;
}

} // namespace fendix::platform
