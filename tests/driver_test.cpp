/*
 * Checks how arguments become a Command and how matched files pass through a run, with neither a
 * real disk nor a terminal. The parser tests compare the Command that parse_command_line returns
 * with a table row. The run tests build a FakeDisk, a directory on it and a console, and send
 * patterns through convert_matches into a Batch. Files may wait in that batch, so their lines and
 * new contents are complete only after finish has been called. Output is compared as one string,
 * so the order of the lines is checked along with their words.
 */
#include "driver.hpp"

#include "fake_directory.hpp"
#include "program_texts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fendix {
namespace {

// What a run does with one pattern's files.
int convert_all(platform::Directory& directory, std::string_view directory_part,
                platform::Console& console, bool verbose = false) {
    // The batch and the search write to the same console, so their lines come out in one sequence.
    Batch batch({.direction = Direction::SevenBitToIbm, .buffer_size = 32767, .verbose = verbose},
                console);
    const int status = convert_matches(batch, directory, directory_part, "*.TXT", console);
    // finish deals with the files still waiting, and its status then stands for the run. A search
    // that ended otherwise has settled the status already, and that one is returned as it is.
    return status == status_done ? batch.finish() : status;
}

constexpr auto to_ibm = Direction::SevenBitToIbm;
constexpr auto to_seven_bit = Direction::IbmToSevenBit;
constexpr auto convert = Request::Convert;
constexpr auto usage = Request::Usage;

// A row names what differs from a plain conversion to IBM. An empty mistake means that none is
// expected, and a row that asks for the usage, help or version text leaves direction, patterns and
// verbose at their defaults, since they are not compared.
struct CommandLineRow {
    std::string_view what;
    std::vector<std::string_view> args;
    Request request;
    Direction direction = to_ibm;
    std::vector<std::string_view> patterns{};
    // The line before the usage text: its text and the argument it names.
    std::string_view mistake{};
    std::string named{};
    bool verbose = false;
};

void expect_command(const CommandLineRow& row, const Command& command) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(command.request, row.request);
    // Settings and patterns are compared for a conversion alone; for the other requests the row
    // says nothing about them. The mistake is compared for each request.
    if (row.request == convert) {
        EXPECT_EQ(command.settings.direction, row.direction);
        EXPECT_EQ(command.settings.verbose, row.verbose);
        std::vector<std::string_view> patterns;
        for (const Pattern& pattern : command.patterns) {
            patterns.push_back(pattern.given);
        }
        EXPECT_EQ(patterns, row.patterns);
    }
    EXPECT_EQ(command.mistake.has_value(), !row.mistake.empty());
    // A failed EXPECT does not end the test, so the optional is tested again before it is read.
    // Otherwise a missing mistake would be reported and then dereferenced.
    if (command.mistake && !row.mistake.empty()) {
        EXPECT_EQ(command.mistake->text, row.mistake);
        EXPECT_EQ(command.mistake->named, row.named);
    }
}

constexpr std::string_view unknown = "Unbekannte Option: ";
// The texts that end in a colon and a blank are followed by the argument at fault, which is
// compared separately as named. A missing pattern has no argument to name.
constexpr std::string_view missing_value = "Die Option braucht einen Wert: ";
constexpr std::string_view refused_value = "Diesen Wert nimmt die Option nicht: ";
constexpr std::string_view unwanted_value = "Die Option nimmt keinen Wert: ";
constexpr std::string_view no_pattern = "Kein MUSTER angegeben.";

// The first argument may be a DOS switch. An empty one, a lone dash, or one made of h, H and
// dashes asks for the usage text, even with unknown options behind it. One made of d, D and dashes
// sets the direction if another argument follows; alone, -d or D is a pattern. -hx does not fit
// the DOS form, so it is read as a group of options and refused for its first letter, -h.
TEST(CommandLine, FollowsTheArgumentRules) {
    // Options may stand among the names until --, after which even --help is a name, and so is a
    // second --. A mistake names the smallest part at fault: -dx complains of -x, and
    // --dry-run=yes of --dry-run without its value. Usage with no mistake means that the text was
    // asked for. With -d and -- the second argument makes -d a switch, and then no pattern is
    // left, which is a mistake of its own.
    const CommandLineRow rows[] = {
        {.what = "no argument", .args = {}, .request = usage},
        {.what = "-h", .args = {"-h"}, .request = usage},
        {.what = "H", .args = {"H"}, .request = usage},
        {.what = "-", .args = {"-"}, .request = usage},
        {.what = "an empty first argument", .args = {""}, .request = usage},
        {.what = "h-H before a pattern", .args = {"h-H", "*.TXT"}, .request = usage},
        {.what = "-h-H before unknown options",
         .args = {"-h-H", "--dry-run", "-n"},
         .request = usage},
        {.what = "--help", .args = {"--help"}, .request = Request::Help},
        {.what = "--version", .args = {"--version"}, .request = Request::Version},
        {.what = "--help wherever it stands",
         .args = {"A.TXT", "--help", "--dry-run"},
         .request = Request::Help},
        {.what = "--version after the DOS switch",
         .args = {"-d", "--version"},
         .request = Request::Version},
        {.what = "*.txt as written", .args = {"*.txt"}, .request = convert, .patterns = {"*.txt"}},
        {.what = "-d alone is a pattern", .args = {"-d"}, .request = convert, .patterns = {"-d"}},
        {.what = "D alone is a pattern", .args = {"D"}, .request = convert, .patterns = {"D"}},
        {.what = "-d *.TXT",
         .args = {"-d", "*.TXT"},
         .request = convert,
         .direction = to_seven_bit,
         .patterns = {"*.TXT"}},
        {.what = "D *.TXT",
         .args = {"D", "*.TXT"},
         .request = convert,
         .direction = to_seven_bit,
         .patterns = {"*.TXT"}},
        {.what = "-D *.TXT",
         .args = {"-D", "*.TXT"},
         .request = convert,
         .direction = to_seven_bit,
         .patterns = {"*.TXT"}},
        {.what = "d-D x",
         .args = {"d-D", "x"},
         .request = convert,
         .direction = to_seven_bit,
         .patterns = {"x"}},
        {.what = "-d-D x",
         .args = {"-d-D", "x"},
         .request = convert,
         .direction = to_seven_bit,
         .patterns = {"x"}},
        {.what = "d- x",
         .args = {"d-", "x"},
         .request = convert,
         .direction = to_seven_bit,
         .patterns = {"x"}},
        // What a shell makes of an unquoted pattern: every name is a pattern of its own.
        {.what = "-d and two names",
         .args = {"-d", "A.TXT", "B.TXT"},
         .request = convert,
         .direction = to_seven_bit,
         .patterns = {"A.TXT", "B.TXT"}},
        {.what = "three names",
         .args = {"A.TXT", "B.TXT", "C.TXT"},
         .request = convert,
         .patterns = {"A.TXT", "B.TXT", "C.TXT"}},
        {.what = "-d after the names",
         .args = {"late.txt", "-d"},
         .request = convert,
         .direction = to_seven_bit,
         .patterns = {"late.txt"}},
        {.what = "the long form between names",
         .args = {"a", "--to-7bit", "b"},
         .request = convert,
         .direction = to_seven_bit,
         .patterns = {"a", "b"}},
        {.what = "-d given twice, grouped",
         .args = {"-dd", "B.TXT"},
         .request = convert,
         .direction = to_seven_bit,
         .patterns = {"B.TXT"}},
        {.what = "grouped -d and -v",
         .args = {"-dv", "B.TXT"},
         .request = convert,
         .direction = to_seven_bit,
         .patterns = {"B.TXT"},
         .verbose = true},
        {.what = "--verbose",
         .args = {"B.TXT", "--verbose"},
         .request = convert,
         .patterns = {"B.TXT"},
         .verbose = true},
        {.what = "-- ends the options",
         .args = {"--", "-x.txt", "-d", "--help"},
         .request = convert,
         .patterns = {"-x.txt", "-d", "--help"}},
        {.what = "the DOS switch, then --",
         .args = {"-d", "--", "-v"},
         .request = convert,
         .direction = to_seven_bit,
         .patterns = {"-v"}},
        {.what = "a second -- is a pattern",
         .args = {"--", "--"},
         .request = convert,
         .patterns = {"--"}},
        {.what = "- after the first argument is a name",
         .args = {"A.TXT", "-"},
         .request = convert,
         .patterns = {"A.TXT", "-"}},
        {.what = "./--help is a name",
         .args = {"./--help"},
         .request = convert,
         .patterns = {"./--help"}},
        {.what = "--dry-run",
         .args = {"--dry-run", "BRIEF.TXT"},
         .request = usage,
         .mistake = unknown,
         .named = "--dry-run"},
        {.what = "-n",
         .args = {"-n", "BRIEF.TXT"},
         .request = usage,
         .mistake = unknown,
         .named = "-n"},
        {.what = "an unknown long option after the names",
         .args = {"A.TXT", "B.TXT", "--fast"},
         .request = usage,
         .mistake = unknown,
         .named = "--fast"},
        {.what = "an unknown letter in a group",
         .args = {"-dx", "A.TXT"},
         .request = usage,
         .mistake = unknown,
         .named = "-x"},
        {.what = "-hx is no DOS switch",
         .args = {"-hx"},
         .request = usage,
         .mistake = unknown,
         .named = "-h"},
        {.what = "an unknown option with a value",
         .args = {"--dry-run=yes", "A.TXT"},
         .request = usage,
         .mistake = unknown,
         .named = "--dry-run"},
        {.what = "a value for an option that takes none",
         .args = {"--verbose=yes", "A.TXT"},
         .request = usage,
         .mistake = unwanted_value,
         .named = "--verbose"},
        {.what = "options without a pattern",
         .args = {"-v"},
         .request = usage,
         .mistake = no_pattern},
        {.what = "the DOS switch and -- alone",
         .args = {"-d", "--"},
         .request = usage,
         .mistake = no_pattern},
    };
    for (const CommandLineRow& row : rows) {
        expect_command(row, parse_command_line(row.args));
    }
}

// An option that takes a value, as the table of known options may hold: the buffer size.
constexpr Option buffer_option{
    'b', "buffer", true, [](Command& command, std::string_view value) {
        // Four digits at most keep the number at 9999 or below, which fits 16 bits and cannot make
        // stoi throw. The test for an empty value is needed as well: find_first_not_of finds
        // nothing wrong in an empty text, and stoi would throw on it.
        if (value.empty() || value.size() > 4 ||
            value.find_first_not_of("0123456789") != std::string_view::npos) {
            // Returning false is how an option turns its value down; the parser then reports the
            // argument as refused. Nothing has been stored in the settings at this point.
            return false;
        }
        command.settings.buffer_size = static_cast<std::uint16_t>(std::stoi(std::string(value)));
        return true;
    }};
// The first known option has to be the one with the letter d that takes no value, because the rows
// that group -d with -b rely on it.
const Option options_with_a_value[] = {known_options()[0], buffer_option};

TEST(CommandLine, TakesAnOptionsValueInEveryForm) {
    struct Row {
        std::string_view what;
        std::vector<std::string_view> args;
        std::uint16_t buffer_size; // 0: the usage text
        std::string_view mistake{};
        std::string named{};
    };
    // In a group, the letter that takes a value claims the rest: -db12 is -d, then -b with 12.
    // With no rest it takes the next argument, even one that begins with a dash, so -b -d hands
    // over "-d" and is refused for not being a number. --buffer= gives an empty value, which is
    // refused, while --buffer at the end gives none, which is a different mistake. A refused value
    // is named together with its option, a missing one by the option alone.
    const Row rows[] = {
        {.what = "--buffer=VALUE", .args = {"--buffer=12", "A"}, .buffer_size = 12},
        {.what = "--buffer VALUE", .args = {"--buffer", "12", "A"}, .buffer_size = 12},
        {.what = "-b VALUE", .args = {"A", "-b", "12"}, .buffer_size = 12},
        {.what = "-bVALUE", .args = {"-b12", "A"}, .buffer_size = 12},
        {.what = "grouped, the value last", .args = {"-db12", "A"}, .buffer_size = 12},
        {.what = "a value that begins with -",
         .args = {"-b", "-d", "A"},
         .buffer_size = 0,
         .mistake = refused_value,
         .named = "-b -d"},
        {.what = "the value lacking at the end",
         .args = {"A", "--buffer"},
         .buffer_size = 0,
         .mistake = missing_value,
         .named = "--buffer"},
        {.what = "-b lacking its value",
         .args = {"A", "-db"},
         .buffer_size = 0,
         .mistake = missing_value,
         .named = "-b"},
        {.what = "a value refused",
         .args = {"--buffer=many", "A"},
         .buffer_size = 0,
         .mistake = refused_value,
         .named = "--buffer=many"},
        {.what = "an empty value refused",
         .args = {"--buffer=", "A"},
         .buffer_size = 0,
         .mistake = refused_value,
         .named = "--buffer="},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The table is passed in here in place of the program's own, so a value can be tested
        // without a real option that takes one.
        const Command command = parse_command_line(row.args, options_with_a_value);
        EXPECT_EQ(command.request, row.buffer_size == 0 ? usage : convert);
        EXPECT_EQ(command.mistake.has_value(), !row.mistake.empty());
        if (command.mistake && !row.mistake.empty()) {
            EXPECT_EQ(command.mistake->text, row.mistake);
            EXPECT_EQ(command.mistake->named, row.named);
        }
        // A row with 0 expects the usage text, so its settings and patterns are left alone.
        // Otherwise the single pattern A shows that 12 was used up as the value and was not taken
        // for a file name as well.
        if (row.buffer_size != 0) {
            EXPECT_EQ(command.settings.buffer_size, row.buffer_size);
            EXPECT_EQ(command.patterns.size(), 1U);
            // The size is tested again before the first element is read, since the check above
            // does not stop the test when it fails.
            EXPECT_TRUE(!command.patterns.empty() && command.patterns[0].given == "A");
        }
    }
}

TEST(ConvertMatches, PassesOverTheFirstFileOnceWhenTheSearchMeetsItAgain) {
    struct Case {
        std::vector<std::string> search_order;
        std::string output;
    };
    const std::string a_converted = test::status_line("A.TXT", test::ok);
    const std::string b_converted = test::status_line("B.TXT", test::ok);
    const std::string c_converted = test::status_line("C.TXT", test::ok);
    // Replacing a file changes the directory while it is being searched, and POSIX leaves open
    // whether such an entry turns up again. A.TXT holds 0x84 after its conversion, so a second
    // attempt would be refused for letters of the target and would add a line. The expected output
    // has one line for each name met, in the order of the first meeting.
    const Case cases[] = {
        {.search_order = {"A.TXT", "B.TXT", "A.TXT", "C.TXT"},
         .output = a_converted + b_converted + c_converted},
        {.search_order = {"A.TXT", "A.TXT"}, .output = a_converted},
        // A file converted once is never converted again, however often it is met.
        {.search_order = {"A.TXT", "A.TXT", "A.TXT"}, .output = a_converted},
        {.search_order = {"A.TXT", "B.TXT", "B.TXT"}, .output = a_converted + b_converted},
    };
    for (const Case& c : cases) {
        // search_order sets which names the search meets and how often. C.TXT stays on the disk in
        // all the cases but gives a line only where the order includes it.
        test::FakeDisk disk{.files = {{"A.TXT", "{"}, {"B.TXT", "|"}, {"C.TXT", "}"}},
                            .search_order = c.search_order};
        test::FakeDirectory directory{disk};
        test::StringConsole console;
        EXPECT_EQ(convert_all(directory, "", console), 0);
        EXPECT_EQ(console.output, c.output);
    }
}

// The line of an entry passed over comes in its place, after the lines of the files that
// wait in the batch before it.
TEST(ConvertMatches, EntryPassedOverIsToldAfterTheFilesThatWait) {
    // Room for eight files lets A.TXT wait and not be finished at once, which is what puts the
    // order of the lines at risk.
    test::FakeDisk disk{.files = {{"A.TXT", "{"}, {"B.TXT", "|"}},
                        .others = {{"texte", platform::PassedOver::Directory}},
                        .batch_room = 8};
    test::FakeDirectory directory{disk};
    test::StringConsole console;
    // One batch serves three searches, as with three patterns on a command line, so files of an
    // earlier pattern may still wait while the next is searched. convert_all would not do here,
    // since it ends its batch after one pattern.
    Batch batch({.direction = Direction::SevenBitToIbm, .buffer_size = 32767}, console);
    EXPECT_EQ(convert_matches(batch, directory, "", "A.TXT", console), status_done);
    // A directory passed over gets its line but is no failure: the search returns status_done and
    // the run goes on to B.TXT.
    EXPECT_EQ(convert_matches(batch, directory, "", "texte", console), status_done);
    EXPECT_EQ(convert_matches(batch, directory, "", "B.TXT", console), status_done);
    EXPECT_EQ(batch.finish(), status_done);
    EXPECT_EQ(console.output, test::status_line("A.TXT", test::ok) +
                                  test::status_line("texte", test::passed_over_directory) +
                                  test::status_line("B.TXT", test::ok));
    EXPECT_EQ(disk.files.at("B.TXT"), "\x94");
}

// Each cause reaches the line on standard error, whether its file went alone or waited in
// a batch, named as its status line names it; a run without -v says nothing there.
TEST(ConvertMatches, VerboseLineTellsEachCause) {
    struct Row {
        std::string_view what;
        test::Faults faults;
        std::size_t batch_room;
        std::string errors;
        // The one failure after the file is in place: its directory's flush.
        bool replaced = false;
    };
    // With room for one, a file goes through by itself; with room for eight, it waits and fails in
    // the steps taken for the batch. The commit fault stands in both groups and must give the same
    // cause. In the row where the directory is not flushed, the new file is already in place when
    // the call fails, so the run reports a failure although the contents have changed.
    const Row rows[] = {
        {.what = "not opened",
         .faults = {.open = true},
         .batch_room = 1,
         .errors = test::causes::failed_call("openat", test::enoent)},
        {.what = "read-only",
         .faults = {.read_only = true},
         .batch_room = 1,
         .errors = test::causes::read_only},
        {.what = "in use",
         .faults = {.in_use = true},
         .batch_room = 1,
         .errors = test::causes::in_use},
        {.what = "no temporary file",
         .faults = {.create = true},
         .batch_room = 1,
         .errors = test::causes::directory_in_use},
        {.what = "read fails",
         .faults = {.read_fails_at = 0},
         .batch_room = 1,
         .errors = test::causes::failed_call("read", test::eio)},
        {.what = "write fails",
         .faults = {.write_fails_at = 0},
         .batch_room = 1,
         .errors = test::causes::failed_call("write", test::enospc)},
        {.what = "changed meanwhile",
         .faults = {.commit = true},
         .batch_room = 1,
         .errors = test::causes::changed_meanwhile},
        {.what = "a batch not made durable",
         .faults = {.durable = true},
         .batch_room = 8,
         .errors = test::causes::failed_call("syncfs", test::eio)},
        {.what = "a batch's directory not flushed",
         .faults = {.flush = true},
         .batch_room = 8,
         .errors = test::causes::failed_call("fsync", test::eio),
         .replaced = true},
        {.what = "changed while it waited",
         .faults = {.commit = true},
         .batch_room = 8,
         .errors = test::causes::changed_meanwhile},
    };
    for (const Row& row : rows) {
        // Each fault runs twice on a new disk, since the row with the failed flush leaves a
        // converted file behind.
        for (const bool verbose : {false, true}) {
            SCOPED_TRACE(std::string(row.what) + (verbose ? ", with -v" : ""));
            test::FakeDisk disk{
                .files = {{"A.TXT", "{"}}, .faults = row.faults, .batch_room = row.batch_room};
            test::FakeDirectory directory{disk};
            test::StringConsole console;
            // The exact status is left open here, because the rows end with different ones; what
            // counts is that no failure passes for success.
            EXPECT_NE(convert_all(directory, "texte/", console, verbose), status_done);
            // The directory part stands before the name, although the disk knows the file as
            // A.TXT. Without verbose the error text must be empty, not merely shorter.
            EXPECT_EQ(console.errors, verbose ? test::cause_line("texte/A.TXT", row.errors) : "");
            EXPECT_EQ(disk.files.at("A.TXT"), row.replaced ? "\x84" : "{");
        }
    }
}

TEST(ConvertMatches, StopsAtTheFirstFailureAndLeavesTheRestAlone) {
    // The fault is not tied to one file, so the first file met fails. search_order makes that
    // A.TXT.
    test::FakeDisk disk{.files = {{"A.TXT", "{"}, {"B.TXT", "{"}, {"C.TXT", "{"}},
                        .faults = {.read_only = true},
                        .search_order = {"A.TXT", "B.TXT", "C.TXT"}};
    test::FakeDirectory directory{disk};
    test::StringConsole console;
    EXPECT_EQ(convert_all(directory, "", console), 3);
    // A single line for three matching files shows that the run ended with the first one.
    EXPECT_EQ(console.output, test::status_line("A.TXT", test::write_error));
    EXPECT_EQ(disk.files.at("C.TXT"), "{");
}

TEST(ConvertMatches, DirectoryThatCannotBeReadEndsTheRunNamingIt) {
    test::FakeDisk disk{.files = {{"A.TXT", "{"}}, .faults = {.unreadable = true}};
    test::FakeDirectory directory{disk};
    test::StringConsole console;
    EXPECT_EQ(convert_all(directory, "texte/", console), 1);
    // With no file to blame, the directory part takes the place of the name, both in the name
    // column and in the error text. The status is 1, as for a file that cannot be read.
    EXPECT_EQ(console.output, test::status_line("texte/", test::read_error("texte/")));
    EXPECT_EQ(disk.files.at("A.TXT"), "{");
}

// Shows every UTF-8 sequence of a name as one byte, as a console with an 8-bit code page.
class CodePageConsole final : public platform::Console {
public:
    void text(std::string_view cp437) override { output += cp437; }
    // Returns the number of columns shown, which the caller needs for its padding because it
    // cannot know how a console displays a name.
    std::size_t name(std::string_view utf8) override {
        const auto shown =
            static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
                // Bytes of the form 10xxxxxx continue a UTF-8 sequence and are left out, so each
                // sequence counts once by its first byte: 0xC3 0x84 gives 1 and not 2.
                return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
            }));
        // One sign for each character makes the width visible in the output without depending on
        // any code page.
        output += std::string(shown, '#');
        return shown;
    }
    // Text is added to output at once, so there is nothing to flush, and adding it is not reported
    // as a failure. Causes are dropped, since no test with this console reads them.
    void flush() override {}
    bool failed() const override { return false; }
    void error_line(std::string_view /*name*/, std::string_view /*cp437_cause*/) override {}
    std::string output;
};

TEST(ConvertMatches, PadsANameByTheCharactersItShows) {
    // The name has ten bytes but shows nine characters. Padding by bytes would add two spaces and
    // move the colon one column to the left.
    test::FakeDisk disk{.files = {{"\xC3\x84RGER.TXT", ""}}};
    test::FakeDirectory directory{disk};
    CodePageConsole console;
    EXPECT_EQ(convert_all(directory, "", console), 0);
    // Nine characters shown, so three spaces make the twelve columns.
    EXPECT_EQ(console.output, "#########   :" + test::ok);
}

} // namespace
} // namespace fendix
