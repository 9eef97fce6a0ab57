// Names as the console shows them, and the one rule for what a terminal takes as a command.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace fendix::platform {

// A name is read as bytes where its encoding is not known, and as characters once it is
// decoded from UTF-8.
enum class ReadAs { Byte, Character };

// What a terminal takes as a command, not as something to show: the C0 controls and DEL
// in every encoding, and the C1 controls among decoded characters. A byte from 0x80 to
// 0x9F of a name that is not decoded stays, since in code page 437 and the other OEM code
// pages it is a letter (0x84 is "ä").
struct ControlRange {
    char32_t first;
    char32_t last;
    bool characters_only;
};
inline constexpr std::array<ControlRange, 3> control_ranges{{
    {0x00, 0x1F, false},
    {0x7F, 0x7F, false},
    {0x80, 0x9F, true},
}};

constexpr bool is_control(char32_t code, ReadAs read_as) {
    return std::any_of(control_ranges.begin(), control_ranges.end(), [&](const ControlRange& r) {
        return code >= r.first && code <= r.last &&
               (read_as == ReadAs::Character || !r.characters_only);
    });
}

// How a control shows, as ls shows it: a line feed in a name would split its status line
// and an escape byte would command the terminal.
inline constexpr char shown_for_control = '?';

// The name with every control byte shown as `shown_for_control`.
std::string printable_name(std::string_view name);

} // namespace fendix::platform
