// The console on Windows.
#include "win32_console.hpp"
#include "platform.hpp"
#include "shared.hpp"
#include "win32_support.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace fendix::platform {

namespace {

constexpr std::string_view console_line_end = "\r\n";

// Set by the console's control handler, which runs on a thread of its own.
volatile LONG stop_event = -1;

// What Windows reports for a program that Ctrl-C ended.
constexpr UINT stopped_exit_code = 0xC000013AU;

class Win32Console final : public HeldConsole {
public:
    explicit Win32Console(HANDLE output)
        : HeldConsole(output == nullptr || output == INVALID_HANDLE_VALUE), output_(output) {}

    // The console's OEM code page shows the code page 437 letters as they are.
    void text(std::string_view cp437) override {
        std::string with_line_ends;
        for (const char c : cp437) {
            if (c == '\n') {
                with_line_ends += console_line_end;
            } else {
                with_line_ends += c;
            }
        }
        hold(with_line_ends);
    }
    // Each character of an OEM code page takes as many columns as bytes: one, or two for
    // the wide letters of the double-byte code pages.
    std::size_t name(std::string_view utf8) override {
        const std::string shown = printable_name(oem_of(wide_of(utf8)));
        hold(shown);
        return shown.size();
    }
    // Written at once, unheld: it is for whoever watches the run.
    void error_line(std::string_view name, std::string_view cp437_cause) override {
        flush();
        std::string line = "fendix: " + printable_name(oem_of(wide_of(name))) + ": ";
        line += cp437_cause;
        line += console_line_end;
        static_cast<void>(write_all(GetStdHandle(STD_ERROR_HANDLE), bytes_of(line)));
    }

private:
    bool write_out(std::span<const std::uint8_t> bytes) override {
        return write_all(output_, bytes);
    }

    HANDLE output_;
};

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

std::unique_ptr<Console> open_standard_output(const Process& /*process*/) {
    return std::make_unique<Win32Console>(GetStdHandle(STD_OUTPUT_HANDLE));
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
