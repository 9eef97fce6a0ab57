#include "driver.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace fendix {
namespace {

struct Case {
    std::vector<std::string_view> args;
    bool show_usage;
    Direction direction;
    std::string_view pattern;
};

constexpr auto to_ibm = Direction::SevenBitToIbm;
constexpr auto to_seven_bit = Direction::IbmToSevenBit;

TEST(CommandLine, FollowsTheArgumentRules) {
    const Case cases[] = {
        {{}, true, to_ibm, ""},
        {{"-h"}, true, to_ibm, ""},
        {{"H"}, true, to_ibm, ""},
        {{"-"}, true, to_ibm, ""},
        {{""}, true, to_ibm, ""},
        {{"h-H", "*.TXT"}, true, to_ibm, ""},
        {{"-h-H", "a", "b"}, true, to_ibm, ""},
        {{"*.txt"}, false, to_ibm, "*.txt"},
        {{"-d"}, false, to_ibm, "-d"},
        {{"-hx"}, false, to_ibm, "-hx"},
        {{"-d", "*.TXT"}, false, to_seven_bit, "*.TXT"},
        {{"D", "*.TXT"}, false, to_seven_bit, "*.TXT"},
        {{"-D", "*.TXT"}, false, to_seven_bit, "*.TXT"},
        {{"d-D", "x"}, false, to_seven_bit, "x"},
        {{"-d-D", "x"}, false, to_seven_bit, "x"},
        {{"-d", "A.TXT", "B.TXT"}, false, to_ibm, "-d"},
        {{"A.TXT", "B.TXT", "C.TXT"}, false, to_ibm, "A.TXT"},
        // Two names without a switch: a shell's expansion of an unquoted pattern.
        {{"A.TXT", "B.TXT"}, true, to_ibm, ""},
        {{"-dd", "B.TXT"}, true, to_ibm, ""},
    };
    for (const Case& c : cases) {
        const Command command = parse_command_line(c.args);
        const std::string first = c.args.empty() ? "(none)" : std::string(c.args[0]);
        EXPECT_EQ(command.show_usage, c.show_usage) << first << ", " << c.args.size() << " args";
        if (!c.show_usage) {
            EXPECT_EQ(command.direction, c.direction) << first;
            EXPECT_EQ(command.pattern, c.pattern) << first;
        }
    }
}

} // namespace
} // namespace fendix
