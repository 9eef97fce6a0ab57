#include "posix_signals.hpp"

#include "platform.hpp"
#include "posix_calls.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>

#include <fcntl.h>

namespace fendix::platform {

namespace {

// Only lock-free values may be shared with a signal handler.
volatile std::sig_atomic_t broken = 0;

constexpr int lease_signal = SIGIO;

// The signal that asked the run to stop, or 0.
volatile std::sig_atomic_t stop_signal = 0;

// Every signal whose default ends the process and that a handler may catch, besides the
// real-time ones: each would otherwise end the run with the file half done and its
// temporary file left behind. Left to their default are those the kernel sends at a fault
// of the program itself (SEGV, BUS, ILL, FPE, TRAP, SYS), after which it cannot go on;
// PIPE and XFSZ are ignored, and IO is the lease's. The program's own abort() still ends
// it: the C library raises ABRT once more at its default.
constexpr int stop_signals[] = {
    SIGINT,    SIGTERM, SIGHUP,    SIGQUIT, SIGABRT, SIGUSR1,
    SIGUSR2,   SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

// The signals that stop the process from its terminal: Ctrl-Z, and a background run that
// reads the terminal or, under `stty tostop`, writes to it.
constexpr int terminal_stop_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Stops from the terminal so far, each of which gave up every lease; and the highest
// descriptor that may hold one, up to which the handler looks.
volatile std::sig_atomic_t terminal_stops = 0;
volatile std::sig_atomic_t highest_leased = -1;

void on_stop(int signal) {
    stop_signal = signal;
}

// A read lease breaks only when another program opens the file for writing or cuts it,
// whose bytes the replacement would lose; that program waits until the lease is given up.
void on_lease_break(int /*signal*/) {
    broken = 1;
}

// Cannot fail: the signal exists and may be caught.
void handle(int signal, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    static_cast<void>(::sigaction(signal, &action, nullptr));
}

void unblock(int signal) {
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    static_cast<void>(::sigprocmask(SIG_UNBLOCK, &only, nullptr));
}

bool ignored(int signal) {
    struct sigaction current {};
    return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void handle_unless_ignored(int signal, void (*handler)(int), int flags) {
    if (!ignored(signal)) {
        handle(signal, handler, flags);
        unblock(signal);
    }
}

// Made in the handler itself, around no seam: giving a lease up only ever lets a writer
// go on sooner. Only this run's read leases are held on these descriptors.
void give_up_leases() {
    for (int fd = 0; fd <= highest_leased; ++fd) {
        if (::fcntl(fd, F_GETLEASE) == F_RDLCK) {
            static_cast<void>(::fcntl(fd, F_SETLEASE, F_UNLCK));
        }
    }
}

// A stopped run would hold its leases for as long as it stays stopped, and every program
// that opens one of its files for writing would hang until the kernel takes the lease
// (lease-break-time, 45 s by default). So the leases go first; the process then stops by
// the same signal, as the shell expects, and goes on from here once continued. In an
// orphaned process group the kernel does not stop it, and it goes on at once. Restarting
// the call it interrupted, a write to the terminal among them, makes the stop unseen.
void on_terminal_stop(int signal) {
    const int saved_errno = errno;
    give_up_leases();
    terminal_stops = terminal_stops + 1;
    struct sigaction own {};
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    static_cast<void>(::sigaction(signal, &stop, &own));
    unblock(signal);
    static_cast<void>(::raise(signal));
    static_cast<void>(::sigaction(signal, &own, nullptr));
    errno = saved_errno;
}

} // namespace

// A mask inherited from the parent would hold the signals back: a lease break would then
// go unseen until the kernel gives the writer the file anyway.
void catch_lease_breaks() {
    handle(lease_signal, on_lease_break, SA_RESTART);
    unblock(lease_signal);
}

void prepare_signals() {
    // A reader that goes away, or a file-size limit, must end the run through a failed
    // write, reported between two files, not by a signal in the middle of one.
    static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
    static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
    catch_lease_breaks();
    // The stop handler only marks the request, without restarting the call it interrupts,
    // so that the run notices it soon. One ignored from the start stays ignored, as nohup
    // and a script's background jobs rely on.
    for (const int signal : stop_signals) {
        handle_unless_ignored(signal, on_stop, 0);
    }
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        handle_unless_ignored(signal, on_stop, 0);
    }
    for (const int signal : terminal_stop_signals) {
        handle_unless_ignored(signal, on_terminal_stop, SA_RESTART);
    }
}

// A stop from the terminal between the count and the lease would find no lease to give
// up, and the lease would count as given up though it is held; so none comes in between.
std::optional<int> take_read_lease(int fd) {
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : terminal_stop_signals) {
        sigaddset(&stops, signal);
    }
    sigset_t before;
    static_cast<void>(::sigprocmask(SIG_BLOCK, &stops, &before));
    if (fd > highest_leased) {
        highest_leased = fd;
    }
    const int stops_so_far = terminal_stops;
    const bool granted = sys::set_lease(fd, F_RDLCK) == 0;
    const int lease_errno = errno;
    static_cast<void>(::sigprocmask(SIG_SETMASK, &before, nullptr));
    errno = lease_errno;
    if (!granted) {
        return std::nullopt;
    }
    return stops_so_far;
}

bool leases_given_up_since(int stops) {
    return terminal_stops != stops;
}

bool stop_requested() {
    return stop_signal != 0;
}

// The default action, which ends the process by this signal, so that the shell sees an
// interrupted command.
void end_as_stopped() {
    const int signal = stop_signal;
    static_cast<void>(std::signal(signal, SIG_DFL));
    unblock(signal);
    static_cast<void>(std::raise(signal));
    std::_Exit(EXIT_FAILURE);
}

bool lease_break_seen() {
    return broken != 0;
}

// Asked once a file waits, and before a batch begins, whose files are then all new.
bool writer_waiting() {
    const bool seen = broken != 0;
    broken = 0;
    return seen;
}

} // namespace fendix::platform
