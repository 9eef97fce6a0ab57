// The texts that the tests convert, as written in 7 bits and as in code page 437.
#pragma once

#include <string>
#include <string_view>

namespace fendix::test {

inline constexpr std::string_view seven_bit_letters = "{|}[\\]~";
inline constexpr std::string_view ibm_letters = "\x84\x94\x81\x8E\x99\x9A\xE1";

// A line with four of the letters and DOS's line end.
inline const std::string seven_bit_line = "Gr{~}e, [rger\r\n";
inline const std::string ibm_line = "Gr\x84\xE1\x81"
                                    "e, \x8Erger\r\n";

} // namespace fendix::test
