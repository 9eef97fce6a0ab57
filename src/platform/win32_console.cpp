// The console on Windows.
#include "platform.hpp"
#include "shared.hpp"
#include "win32_support.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace fendix::platform {

namespace {

constexpr std::string_view console_line_end = "\r\n";

// Unbuffered, so that a name reaches the console before its file is converted.
class Win32Console final : public Console {
public:
    Win32Console()
        : output_(GetStdHandle(STD_OUTPUT_HANDLE)),
          failed_(output_ == nullptr || output_ == INVALID_HANDLE_VALUE) {}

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
        put(with_line_ends);
    }
    std::size_t name(std::string_view utf8) override {
        const std::string shown = printable_name(oem_of(wide_of(utf8)));
        put(shown);
        return shown.size();
    }
    bool failed() const override { return failed_; }

private:
    void put(std::string_view bytes) {
        if (!failed_ && !write_all(output_, bytes_of(bytes))) {
            failed_ = true;
        }
    }

    HANDLE output_;
    bool failed_;
};

} // namespace

std::unique_ptr<Console> open_standard_output() {
    return std::make_unique<Win32Console>();
}

} // namespace fendix::platform
