// What takes the place of signals on Windows: the console's events, which ask the run to
// stop, and the end of a stopped run.
#include "win32_signals.hpp"

#include "platform.hpp"
#include "win32_support.hpp"

namespace fendix::platform {

namespace {

// Set by the console's control handler, which runs on a thread of its own.
volatile LONG stop_event = -1;

// What Windows reports for a program that Ctrl-C ended.
constexpr UINT stopped_exit_code = 0xC000013AU;

} // namespace

// Ctrl-C and Ctrl-Break ask the run to stop. Closing the window, logging off or shutting
// down end the process once the handler returns, so it waits there until the run has
// cleaned up and ends the process itself.
BOOL WINAPI on_console_event(DWORD event) {
    InterlockedExchange(&stop_event, static_cast<LONG>(event));
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        Sleep(INFINITE);
    }
    return TRUE;
}

bool stop_requested() {
    return stop_event != -1;
}

// No lease is held on Windows: a writer is kept off by the sharing mode.
bool writer_waiting() {
    return false;
}

void end_as_stopped() {
    ExitProcess(stopped_exit_code);
}

} // namespace fendix::platform
