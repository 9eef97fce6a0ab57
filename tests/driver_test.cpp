#include "driver.hpp"

#include "fake_directory.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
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

TEST(ConvertMatches, PassesOverTheFirstFileOnceWhenTheSearchMeetsItAgain) {
    struct Case {
        std::vector<std::string> search_order;
        std::string output;
    };
    const Case cases[] = {
        {{"A.TXT", "B.TXT", "A.TXT", "C.TXT"},
         "A.TXT       : OK.\nB.TXT       : OK.\nC.TXT       : OK.\n"},
        {{"A.TXT", "A.TXT"}, "A.TXT       : OK.\n"},
        // Only the one step after the repeat is taken; a third meeting is a new match.
        {{"A.TXT", "A.TXT", "A.TXT"}, "A.TXT       : OK.\nA.TXT       : OK.\n"},
        {{"A.TXT", "B.TXT", "B.TXT"}, "A.TXT       : OK.\nB.TXT       : OK.\nB.TXT       : OK.\n"},
    };
    for (const Case& c : cases) {
        testing::FakeDisk disk{.files = {{"A.TXT", "{"}, {"B.TXT", "|"}, {"C.TXT", "}"}},
                               .search_order = c.search_order};
        testing::FakeDirectory directory{disk};
        testing::StringConsole console;
        EXPECT_EQ(
            convert_matches(directory, ".", "*.TXT", Direction::SevenBitToIbm, 32767, console), 0);
        EXPECT_EQ(console.output, c.output);
    }
}

TEST(ConvertMatches, StopsAtTheFirstFailureAndLeavesTheRestAlone) {
    testing::FakeDisk disk{.files = {{"A.TXT", "{"}, {"B.TXT", "{"}, {"C.TXT", "{"}},
                           .faults = {.read_only = true},
                           .search_order = {"A.TXT", "B.TXT", "C.TXT"}};
    testing::FakeDirectory directory{disk};
    testing::StringConsole console;
    EXPECT_EQ(convert_matches(directory, ".", "*.TXT", Direction::SevenBitToIbm, 32767, console),
              3);
    EXPECT_EQ(console.output, "A.TXT       : Fehler beim Schreiben. Abbruch\n");
    EXPECT_EQ(disk.files.at("C.TXT"), "{");
}

TEST(ConvertMatches, DirectoryThatCannotBeReadEndsTheRunNamingIt) {
    testing::FakeDisk disk{.files = {{"A.TXT", "{"}}, .faults = {.unreadable = true}};
    testing::FakeDirectory directory{disk};
    testing::StringConsole console;
    EXPECT_EQ(
        convert_matches(directory, "texte/", "*.TXT", Direction::SevenBitToIbm, 32767, console), 1);
    EXPECT_EQ(console.output, "texte/      : texte/:Fehler beim Lesen. Abbruch\n");
    EXPECT_EQ(disk.files.at("A.TXT"), "{");
}

// Shows every UTF-8 sequence of a name as one byte, as a console with an 8-bit code page.
class CodePageConsole final : public platform::Console {
public:
    void text(std::string_view cp437) override { output += cp437; }
    std::size_t name(std::string_view utf8) override {
        const auto shown =
            static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
                return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
            }));
        output += std::string(shown, '#');
        return shown;
    }
    bool failed() const override { return false; }
    std::string output;
};

TEST(ConvertMatches, PadsANameByTheCharactersItShows) {
    testing::FakeDisk disk{.files = {{"\xC3\x84RGER.TXT", ""}}};
    testing::FakeDirectory directory{disk};
    CodePageConsole console;
    EXPECT_EQ(convert_matches(directory, ".", "*.TXT", Direction::SevenBitToIbm, 32767, console),
              0);
    EXPECT_EQ(console.output, "#########   : OK.\n");
}

} // namespace
} // namespace fendix
