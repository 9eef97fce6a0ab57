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
    Request request;
    Direction direction;
    std::vector<std::string_view> patterns;
};

// What a run does with one pattern's files.
int convert_all(platform::Directory& directory, std::string_view directory_part,
                platform::Console& console) {
    Batch batch(Direction::SevenBitToIbm, 32767, console);
    const int status = convert_matches(batch, directory, directory_part, "*.TXT", console);
    return status == status_done ? batch.finish() : status;
}

constexpr auto to_ibm = Direction::SevenBitToIbm;
constexpr auto to_seven_bit = Direction::IbmToSevenBit;
constexpr auto convert = Request::Convert;
constexpr auto usage = Request::Usage;

TEST(CommandLine, FollowsTheArgumentRules) {
    const Case cases[] = {
        {{}, usage, to_ibm, {}},
        {{"-h"}, usage, to_ibm, {}},
        {{"H"}, usage, to_ibm, {}},
        {{"-"}, usage, to_ibm, {}},
        {{""}, usage, to_ibm, {}},
        {{"h-H", "*.TXT"}, usage, to_ibm, {}},
        {{"-h-H", "a", "b"}, usage, to_ibm, {}},
        {{"--help"}, Request::Help, to_ibm, {}},
        {{"--version"}, Request::Version, to_ibm, {}},
        {{"*.txt"}, convert, to_ibm, {"*.txt"}},
        {{"-d"}, convert, to_ibm, {"-d"}},
        {{"-hx"}, convert, to_ibm, {"-hx"}},
        {{"-d", "*.TXT"}, convert, to_seven_bit, {"*.TXT"}},
        {{"D", "*.TXT"}, convert, to_seven_bit, {"*.TXT"}},
        {{"-D", "*.TXT"}, convert, to_seven_bit, {"*.TXT"}},
        {{"d-D", "x"}, convert, to_seven_bit, {"x"}},
        {{"-d-D", "x"}, convert, to_seven_bit, {"x"}},
        // What a shell makes of an unquoted pattern: every name is a pattern of its own.
        {{"-d", "A.TXT", "B.TXT"}, convert, to_seven_bit, {"A.TXT", "B.TXT"}},
        {{"A.TXT", "B.TXT"}, convert, to_ibm, {"A.TXT", "B.TXT"}},
        {{"A.TXT", "B.TXT", "C.TXT"}, convert, to_ibm, {"A.TXT", "B.TXT", "C.TXT"}},
        {{"-dd", "B.TXT"}, convert, to_ibm, {"-dd", "B.TXT"}},
        // Switches count only first, and the long options only alone.
        {{"A.TXT", "-d", "-h"}, convert, to_ibm, {"A.TXT", "-d", "-h"}},
        {{"--help", "A.TXT"}, convert, to_ibm, {"--help", "A.TXT"}},
        {{"-d", "--version"}, convert, to_seven_bit, {"--version"}},
        {{"./--help"}, convert, to_ibm, {"./--help"}},
    };
    for (const Case& c : cases) {
        const Command command = parse_command_line(c.args);
        const std::string first = c.args.empty() ? "(none)" : std::string(c.args[0]);
        EXPECT_EQ(command.request, c.request) << first << ", " << c.args.size() << " args";
        if (c.request == convert) {
            EXPECT_EQ(command.direction, c.direction) << first;
            EXPECT_EQ(
                std::vector<std::string_view>(command.patterns.begin(), command.patterns.end()),
                c.patterns)
                << first;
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
        test::FakeDisk disk{.files = {{"A.TXT", "{"}, {"B.TXT", "|"}, {"C.TXT", "}"}},
                            .search_order = c.search_order};
        test::FakeDirectory directory{disk};
        test::StringConsole console;
        EXPECT_EQ(convert_all(directory, "", console), 0);
        EXPECT_EQ(console.output, c.output);
    }
}

TEST(ConvertMatches, StopsAtTheFirstFailureAndLeavesTheRestAlone) {
    test::FakeDisk disk{.files = {{"A.TXT", "{"}, {"B.TXT", "{"}, {"C.TXT", "{"}},
                        .faults = {.read_only = true},
                        .search_order = {"A.TXT", "B.TXT", "C.TXT"}};
    test::FakeDirectory directory{disk};
    test::StringConsole console;
    EXPECT_EQ(convert_all(directory, "", console), 3);
    EXPECT_EQ(console.output, "A.TXT       : Fehler beim Schreiben. Abbruch\n");
    EXPECT_EQ(disk.files.at("C.TXT"), "{");
}

TEST(ConvertMatches, DirectoryThatCannotBeReadEndsTheRunNamingIt) {
    test::FakeDisk disk{.files = {{"A.TXT", "{"}}, .faults = {.unreadable = true}};
    test::FakeDirectory directory{disk};
    test::StringConsole console;
    EXPECT_EQ(convert_all(directory, "texte/", console), 1);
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
    void flush() override {}
    bool failed() const override { return false; }
    std::string output;
};

TEST(ConvertMatches, PadsANameByTheCharactersItShows) {
    test::FakeDisk disk{.files = {{"\xC3\x84RGER.TXT", ""}}};
    test::FakeDirectory directory{disk};
    CodePageConsole console;
    EXPECT_EQ(convert_all(directory, "", console), 0);
    EXPECT_EQ(console.output, "#########   : OK.\n");
}

} // namespace
} // namespace fendix
