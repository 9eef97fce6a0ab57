// The texts that the tests convert, as written in 7 bits and as in code page 437.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fendix::test {

inline constexpr std::string_view seven_bit_letters = "{|}[\\]~";
inline constexpr std::string_view ibm_letters = "\x84\x94\x81\x8E\x99\x9A\xE1";

// A line with four of the letters and DOS's line end.
inline const std::string seven_bit_line = "Gr{~}e, [rger\r\n";
inline const std::string ibm_line = "Gr\x84\xE1\x81"
                                    "e, \x8Erger\r\n";

// `line` written `times` times over: a text of several buffers.
inline std::string lines_of(std::string_view line, std::size_t times) {
    std::string text;
    text.reserve(line.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        text += line;
    }
    return text;
}

} // namespace fendix::test
