// Standard output on Linux and other POSIX systems.
#include "platform.hpp"
#include "posix_descriptor.hpp"
#include "posix_signals.hpp"
#include "shared.hpp"

#include <array>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

namespace fendix::platform {

namespace {

// Code page 437's upper half, for terminals that speak UTF-8.
constexpr std::array<char16_t, 128> cp437_upper_half{
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

constexpr std::uint8_t first_upper_byte = 0x80;

void append_utf8(std::string& out, char16_t code) {
    if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (code & 0x3F));
}

std::string utf8_of_cp437(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte < first_upper_byte) {
            out += c;
        } else {
            append_utf8(out, cp437_upper_half[byte - first_upper_byte]);
        }
    }
    return out;
}

bool is_utf8_terminal(int fd) {
    if (::isatty(fd) == 0 || std::setlocale(LC_CTYPE, "") == nullptr) {
        return false;
    }
    return std::string_view{::nl_langinfo(CODESET)} == "UTF-8";
}

// A closed standard stream would hand its number to the next file opened, and status
// lines would be written into the temporary file. Each closed one is held by /dev/null
// instead; false when standard output was closed, so that nothing is converted unseen.
bool hold_standard_streams() {
    bool output_open = true;
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) >= 0) {
            continue;
        }
        output_open = output_open && fd != STDOUT_FILENO;
        const int held = ::open("/dev/null", O_RDWR);
        if (held != fd) {
            return false;
        }
    }
    return output_open;
}

// Unbuffered, so that a name reaches the terminal before its file is converted.
class PosixConsole final : public Console {
public:
    PosixConsole() : failed_(!hold_standard_streams()), utf8_(is_utf8_terminal(STDOUT_FILENO)) {
        // A reader that goes away, or a file-size limit, must end the run through a
        // failed write, reported between two files, not by a signal in the middle of one.
        // Neither can fail: both signals exist and may be ignored.
        static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
        static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
        catch_stop_signals();
    }
    void text(std::string_view cp437) override {
        if (utf8_) {
            put(utf8_of_cp437(cp437));
        } else {
            put(cp437);
        }
    }
    std::size_t name(std::string_view bytes) override {
        const std::string shown = printable_name(bytes);
        put(shown);
        return shown.size();
    }
    bool failed() const override { return failed_; }

private:
    void put(std::string_view bytes) {
        if (!failed_ && !write_all(STDOUT_FILENO, bytes_of(bytes))) {
            failed_ = true;
        }
    }

    bool failed_;
    bool utf8_;
};

} // namespace

std::unique_ptr<Console> open_standard_output() {
    return std::make_unique<PosixConsole>();
}

} // namespace fendix::platform
