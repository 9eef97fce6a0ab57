#include "printable_name.hpp"

#include <cstdint>

namespace fendix::platform {

namespace {

constexpr std::uint8_t first_control_byte = 0x20;
constexpr std::uint8_t delete_byte = 0x7F;
constexpr char shown_for_control = '?';

} // namespace

std::string printable_name(std::string_view name) {
    std::string shown{name};
    for (char& c : shown) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte < first_control_byte || byte == delete_byte) {
            c = shown_for_control;
        }
    }
    return shown;
}

} // namespace fendix::platform
