/*
 * Writes the held output in one call and remembers a failure.
 */
#include "held_console.hpp"

namespace fendix::platform {

void HeldConsole::flush() {
    if (!failed_ && !held_.empty() && !write_out(bytes_of(held_))) {
        failed_ = true;
    }
    // Dropped even after a failure, so lost output is not retried.
    held_.clear();
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace fendix::platform
