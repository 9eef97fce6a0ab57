// The events of the Windows console that ask the run to stop.
#pragma once

#include "win32_support.hpp"

namespace fendix::platform {

// Called by the console on Ctrl-C, Ctrl-Break and the closing of its window, and by the
// test build of the program to ask for a stop at a chosen moment.
BOOL WINAPI on_console_event(DWORD event);

} // namespace fendix::platform
