// The console on Windows.
#include "held_console.hpp"
#include "platform.hpp"
#include "printable_name.hpp"
#include "win32_support.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace fendix::platform {

namespace {

constexpr std::string_view console_line_end = "\r\n";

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

std::unique_ptr<Console> open_standard_output(const Process& /*process*/) {
    return std::make_unique<Win32Console>(GetStdHandle(STD_OUTPUT_HANDLE));
}

} // namespace fendix::platform
