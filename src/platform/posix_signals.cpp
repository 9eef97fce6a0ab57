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

constexpr int lease_signal = SIGIO;

// The signal that asked the run to stop, or 0.
volatile std::sig_atomic_t stop_signal = 0;

// Every signal whose default ends the process and that a handler may catch: each would
// otherwise end the run with the file half done and its temporary file left behind.
constexpr int stop_signals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,
                                SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR};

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
        if (!ignored(signal)) {
            handle(signal, on_stop, 0);
            unblock(signal);
        }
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
