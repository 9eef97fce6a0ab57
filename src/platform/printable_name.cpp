/*
 * Copies a name, masking control bytes one for one, so its length stays.
 */
#include "printable_name.hpp"

#include <cstdint>

namespace fendix::platform {

std::string printable_name(std::string_view name) {
    std::string shown{name};
    for (char& c : shown) {
        // Read as bytes, UTF-8 continuation bytes such as 0x84 pass unchanged.
        if (is_control(static_cast<std::uint8_t>(c), ReadAs::Byte)) {
            c = shown_for_control;
        }
    }
    return shown;
}

} // namespace fendix::platform
