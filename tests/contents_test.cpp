// What a file holds, counted, and the verdict that the conversion and the report share.
#include "contents.hpp"
#include "exit_status.hpp"
#include "fake_directory.hpp"
#include "report.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace fendix {
namespace {

using namespace std::string_literals;

// The span borrows the string's storage and owns nothing. The feeding loops hand it a temporary
// from substr, which lives until the end of the full expression, so the span may be read during
// that call but must not be kept.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Counted one byte at a time, against letters written out here, not the program's tables.
Contents counted_plainly(const std::string& text) {
    // The order of the letters has no meaning, since find serves as a plain membership test. A
    // zero byte matches neither set, because std::string does not search its terminator.
    const std::string seven_bit = "{|}[\\]~";
    const std::string ibm = "\x84\x94\x81\x8E\x99\x9A\xE1";
    Contents contents;
    contents.bytes = text.size();
    for (const char c : text) {
        // The IBM letters lie beyond 0x7F too, so the range test has to come last or it would take
        // them. Of the bytes 0x7B, 0x84 and 0xC3, the first counts as a 7-bit letter, the second
        // as an IBM letter and the third as another byte. The cast in the range test matters where
        // char is signed: 0xC3 would be negative there and fail the comparison.
        if (seven_bit.find(c) != std::string::npos) {
            ++contents.letters[index_of(Encoding::SevenBit)];
        } else if (ibm.find(c) != std::string::npos) {
            ++contents.letters[index_of(Encoding::Ibm)];
        } else if (static_cast<unsigned char>(c) > 0x7F) {
            ++contents.other_beyond_ascii;
        }
    }
    // program and utf8_text are not worked out here, so this result serves for comparing the
    // counts alone.
    return contents;
}

// Feeds the text in pieces, as a file would be read: 10 bytes with a buffer of 4 go in as 4, 4 and
// 2. The buffer must be greater than zero, or the loop would not move on. An empty text feeds
// nothing at all.
Contents surveyed(const std::string& text, std::size_t buffer) {
    Survey survey;
    for (std::size_t at = 0; at < text.size(); at += buffer) {
        survey.feed(bytes_of(text.substr(at, buffer)));
    }
    return survey.contents();
}

// Long enough for the vector counters to be added up more than once on the way, with every
// byte value and runs of one letter, whose lane counters would overflow first.
TEST(Survey, CountsEveryLetterAndOtherByteWhateverTheBuffersAndTheWay) {
    // The fixed seed gives the same text on each run with the same library, so a failure can be
    // repeated. The distribution works on int because the standard allows no character types in
    // it.
    std::mt19937 random(30);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string mixed;
    for (int i = 0; i < 20000; ++i) {
        mixed += static_cast<char>(byte(random));
    }
    // A run of 9000 equal letters loads the same counter again and again: in blocks of 16 bytes
    // that is 562 blocks, well past the 255 an 8-bit lane can hold. One run lies below 0x80 and
    // one above, so both tables meet this load.
    const std::string texts[] = {
        "", "{", "\x84", std::string(9000, '~'), std::string(9000, '\xE1'), mixed};
    for (const std::string& text : texts) {
        SCOPED_TRACE("a text of " + std::to_string(text.size()) + " bytes");
        const Contents expected = counted_plainly(text);
        // 15, 16 and 17 lie around a block of 16 bytes, and 17 leaves one byte over in each full
        // piece. 32767 is more than the longest text, so there a single feed takes it whole.
        for (const std::size_t buffer : {1, 15, 16, 17, 4096, 32767}) {
            const Contents counted = surveyed(text, buffer);
            EXPECT_EQ(counted.letters, expected.letters) << "buffer " << buffer;
            EXPECT_EQ(counted.other_beyond_ascii, expected.other_beyond_ascii);
            EXPECT_EQ(counted.bytes, text.size());
        }
        // Called directly, so that counting by table is checked whichever way the Survey takes.
        Contents by_table;
        count_letters_by_table(bytes_of(text), by_table);
        EXPECT_EQ(by_table.letters, expected.letters);
        EXPECT_EQ(by_table.other_beyond_ascii, expected.other_beyond_ascii);
    }
}

// Brings a full count down to what Tally::Presence has to report: 0 stays 0, while 1 or 300
// becomes 1. The comparison is for equality, so a survey that went on counting would fail.
std::uint64_t presence_of(std::uint64_t count) {
    return count == 0 ? 0 : 1;
}

// The conversion asks only whether there are any; a lone byte in a long plain text, at the
// start, inside a block, in the last bytes after the whole blocks, must still be seen, and
// a letter within ASCII next to bytes beyond it, or the other way round.
TEST(Survey, PresenceSaysWhetherTheCountsWouldBeZero) {
    std::mt19937 random(31);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string mixed;
    for (int i = 0; i < 5000; ++i) {
        mixed += static_cast<char>(byte(random));
    }
    // The text with 0xE1 holds all three kinds at once. Its e is written as \x65 because a plain e
    // after \xE1 would be read as a further hex digit.
    std::vector<std::string> texts = {"", "~", "\xE1", "\xFF", "Stra\xE1\x65 {\xE9}", mixed};
    const std::string plain(1000, 'e');
    // Three 7-bit letters, three IBM letters and three other bytes, among them 0x80 and 0xFF, the
    // two ends of the range beyond ASCII.
    for (const char lone : {'{', '[', '~', '\x84', '\x9A', '\xE1', '\x80', '\xC3', '\xFF'}) {
        for (const std::size_t at : {0, 17, 500, 999}) {
            std::string text = plain;
            text[at] = lone;
            texts.push_back(text);
            // The neighbour follows the lone byte, except at 999, where it is 998 because 1000
            // would be past the end. If the lone byte is itself no letter, the text now holds two
            // other bytes and the answer must still be 1.
            text[at + (at == 999 ? -1 : 1)] = '\xA0';
            texts.push_back(text);
        }
    }
    for (const std::string& text : texts) {
        SCOPED_TRACE("a text of " + std::to_string(text.size()) + " bytes");
        const Contents expected = counted_plainly(text);
        // With 333 the last byte of the 1000 is fed alone, since three pieces take up 999.
        for (const std::size_t buffer : {1, 16, 333, 4096}) {
            SCOPED_TRACE("buffer " + std::to_string(buffer));
            Survey survey(Tally::Presence);
            for (std::size_t at = 0; at < text.size(); at += buffer) {
                survey.feed(bytes_of(text.substr(at, buffer)));
            }
            const Contents present = survey.contents();
            for (std::size_t table = 0; table < encoding_count; ++table) {
                EXPECT_EQ(present.letters[table], presence_of(expected.letters[table]));
            }
            EXPECT_EQ(present.other_beyond_ascii, presence_of(expected.other_beyond_ascii));
            // The size stays a true total even when the letters are reduced to yes or no, and the
            // UTF-8 verdict must be that of a counting survey.
            EXPECT_EQ(present.bytes, text.size());
            EXPECT_EQ(present.utf8_text, surveyed(text, buffer).utf8_text);
        }
    }
}

TEST(Survey, TellsProgramsByTheirFirstBytesAndUtf8TextByAllOfThem) {
    struct Row {
        const char* what;
        std::string bytes;
        bool program;
        bool utf8_text;
    };
    // Both programs are plain ASCII and yet expect utf8_text to be false: a text counts as UTF-8
    // only if it holds a sequence beyond ASCII, and one that is complete.
    const Row rows[] = {
        {.what = "an ELF program", .bytes = "\177ELF\2\1", .program = true, .utf8_text = false},
        {.what = "a script", .bytes = "#!/bin/sh\n", .program = true, .utf8_text = false},
        {.what = "a signature later on", .bytes = "{#!", .program = false, .utf8_text = false},
        {.what = "UTF-8",
         .bytes = "Gr\xC3\xBC\xC3\x9F"
                  "e",
         .program = false,
         .utf8_text = true},
        {.what = "UTF-8 cut short", .bytes = "\xC3", .program = false, .utf8_text = false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Contents contents = surveyed(row.bytes, 4);
        EXPECT_EQ(contents.program, row.program);
        EXPECT_EQ(contents.utf8_text, row.utf8_text);
    }
}

// Without --force a conversion goes on only where the other direction brings back every
// byte; a program never converts.
TEST(Verdict, RefusesWhatTheOtherDirectionCouldNotBringBack) {
    struct Row {
        const char* what;
        std::string bytes;
        Verdict to_ibm;
        Verdict to_seven_bit;
        Verdict forced_to_ibm;
        Verdict forced_to_seven_bit;
    };
    using enum Verdict;
    // A program or a UTF-8 text is told before letters of the target, and those before a
    // conversion that changes nothing. The row with brackets shows why target letters refuse: to
    // IBM, [ would join the 0x81 already there, and the way back would turn both into 7-bit
    // letters. Force lifts the UTF-8 and target refusals, but not that of a program.
    const Row rows[] = {
        {.what = "7-bit",
         .bytes = "Gr{~}e\r\n",
         .to_ibm = Converts,
         .to_seven_bit = HoldsTargetLetters,
         .forced_to_ibm = Converts,
         .forced_to_seven_bit = ChangesNothing},
        {.what = "code page 437",
         .bytes = "Gr\x84\xE1\x81"
                  "e",
         .to_ibm = HoldsTargetLetters,
         .to_seven_bit = Converts,
         .forced_to_ibm = ChangesNothing,
         .forced_to_seven_bit = Converts},
        {.what = "code page 437 with brackets",
         .bytes = "Gr\x81\xE1"
                  "e [Anlage 1]",
         .to_ibm = HoldsTargetLetters,
         .to_seven_bit = HoldsTargetLetters,
         .forced_to_ibm = Converts,
         .forced_to_seven_bit = Converts},
        {.what = "plain ASCII",
         .bytes = "Hallo\n",
         .to_ibm = ChangesNothing,
         .to_seven_bit = ChangesNothing,
         .forced_to_ibm = ChangesNothing,
         .forced_to_seven_bit = ChangesNothing},
        {.what = "UTF-8 whose capital A umlaut holds 0x84",
         .bytes = "\xC3\x84rger {x}",
         .to_ibm = Utf8Text,
         .to_seven_bit = Utf8Text,
         .forced_to_ibm = Converts,
         .forced_to_seven_bit = Converts},
        {.what = "a script",
         .bytes = "#!/bin/sh\necho {}\n",
         .to_ibm = ProgramFile,
         .to_seven_bit = ProgramFile,
         .forced_to_ibm = ProgramFile,
         .forced_to_seven_bit = ProgramFile},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Contents contents = surveyed(row.bytes, 32767);
        EXPECT_EQ(verdict_of(contents, Direction::SevenBitToIbm, Force::No), row.to_ibm);
        EXPECT_EQ(verdict_of(contents, Direction::IbmToSevenBit, Force::No), row.to_seven_bit);
        EXPECT_EQ(verdict_of(contents, Direction::SevenBitToIbm, Force::Yes), row.forced_to_ibm);
        EXPECT_EQ(verdict_of(contents, Direction::IbmToSevenBit, Force::Yes),
                  row.forced_to_seven_bit);
    }
}

// A file that cannot be opened or read gets its line, and the report ends there with the
// status a conversion would have; the files before it have theirs.
TEST(Report, FileThatCannotBeReadGetsItsLineAndEndsTheRun) {
    const std::string unreadable_line =
        "         -          -          - -        Fehler:Lesen       "
        "Fehler:Lesen       B.TXT\n";
    // B.TXT fails once on opening and once while its three bytes are read, and both must give the
    // same line. faulty_file keeps the fault away from A.TXT, whose line has to appear first.
    for (const test::Faults faults :
         {test::Faults{.open = true}, test::Faults{.read_fails_at = 1}}) {
        test::FakeDisk disk{.files = {{"A.TXT", "{"}, {"B.TXT", "{x}"}, {"C.TXT", "|"}},
                            .faults = faults,
                            .faulty_file = "B.TXT"};
        test::FakeDirectory directory{disk};
        test::StringConsole console;
        Report report({}, console);
        int status = status_done;
        // The loop stops at the first status other than status_done, as a run does. C.TXT would
        // add a line to the output only if the failure of B.TXT were not returned.
        for (const std::string name : {"A.TXT", "B.TXT", "C.TXT"}) {
            status = report.take(directory, "", name);
            if (status != status_done) {
                break;
            }
        }
        EXPECT_EQ(status, status_refused);
        EXPECT_EQ(console.output, "         1          0          0 Text     wandelt            "
                                  "abgelehnt:hat-7Bit A.TXT\n" +
                                      unreadable_line);
    }
}

} // namespace
} // namespace fendix
