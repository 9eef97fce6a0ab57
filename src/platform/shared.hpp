// The parts of the platform layer that are the same on every system.
#pragma once

#include "platform.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fendix::platform {

// A search over names read beforehand, in byte order, so that files replaced during the
// run do not turn up again as new entries. Nothing when there are no names.
std::unique_ptr<Search> search_in_byte_order(std::vector<std::string> names);

// Without regard to case, so that a leftover "FENDIX.$$$" is not converted into itself
// where the file system folds case.
bool is_temporary_name(std::string_view name);

// A line feed in a name would split its status line and an escape byte would command the
// terminal, so control bytes show as "?", as ls shows them.
std::string printable_name(std::string_view name);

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
