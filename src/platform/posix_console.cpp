// Standard output on Linux and other POSIX systems.
#include "held_console.hpp"
#include "platform.hpp"
#include "posix_descriptor.hpp"
#include "posix_output_encoding.hpp"

#include <memory>
#include <string>
#include <string_view>

#include <unistd.h>

namespace fendix::platform {

namespace {

// Each stream in its own encoding: standard error may well be a terminal while standard
// output goes to a file.
class PosixConsole final : public HeldConsole {
public:
    explicit PosixConsole(bool output_closed)
        : HeldConsole(output_closed), encoding_(output_encoding(STDOUT_FILENO)),
          errors_encoding_(output_encoding(STDERR_FILENO)) {}
    void text(std::string_view cp437) override { hold(encoding_.text(cp437)); }
    std::size_t name(std::string_view bytes) override {
        const ShownName shown = encoding_.name(bytes);
        hold(shown.bytes);
        return shown.columns;
    }
    // Written at once, unheld: it is for whoever watches the run.
    void error_line(std::string_view name, std::string_view cp437_cause) override {
        flush();
        std::string line = "fendix: ";
        line += errors_encoding_.name(name).bytes;
        line += ": ";
        line += errors_encoding_.text(cp437_cause);
        line += '\n';
        static_cast<void>(write_all(STDERR_FILENO, bytes_of(line)));
    }

private:
    bool write_out(std::span<const std::uint8_t> bytes) override {
        return write_all(STDOUT_FILENO, bytes);
    }

    const OutputEncoding& encoding_;
    const OutputEncoding& errors_encoding_;
};

} // namespace

std::unique_ptr<Console> open_standard_output(const Process& process) {
    return std::make_unique<PosixConsole>(process.output_closed);
}

} // namespace fendix::platform
