// The console's output as both systems hold it until it is flushed.
#pragma once

#include "platform.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace fendix::platform {

// The bytes that a system writes of a text.
std::span<const std::uint8_t> bytes_of(std::string_view text);

// Standard output as every system holds it until it is flushed; the system writes it out.
class HeldConsole : public Console {
public:
    void flush() final;
    [[nodiscard]] bool failed() const final { return failed_; }

protected:
    explicit HeldConsole(bool failed) : failed_(failed) {}
    void hold(std::string_view bytes) { held_ += bytes; }

private:
    // Writes every byte, or fails.
    [[nodiscard]] virtual bool write_out(std::span<const std::uint8_t> bytes) = 0;

    std::string held_;
    bool failed_;
};

} // namespace fendix::platform
