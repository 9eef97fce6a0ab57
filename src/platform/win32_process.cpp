// What the process on Windows is given, and has.
#include "platform.hpp"
#include "win32_files.hpp"
#include "win32_signals.hpp"
#include "win32_support.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <shellapi.h>

namespace fendix::platform {

// Windows opens no file in place of a closed standard handle, and a write to a reader that
// went away fails as it is; only the console's events need a handler.
Process prepare_process() {
    SetConsoleCtrlHandler(on_console_event, TRUE);
    return {};
}

// The C runtime's arguments are in the ANSI code page, which may lack a name's letters.
std::vector<std::string> command_line_arguments(int /*argc*/, char** /*argv*/) {
    int count = 0;
    const std::unique_ptr<LPWSTR, LocalMemoryFreer> arguments{
        CommandLineToArgvW(GetCommandLineW(), &count)};
    std::vector<std::string> result;
    for (int i = 1; arguments && i < count; ++i) {
        result.push_back(utf8_of(arguments.get()[i]));
    }
    return result;
}

std::uint64_t free_memory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status) == 0) {
        return 0;
    }
    return status.ullAvailPhys;
}

} // namespace fendix::platform
