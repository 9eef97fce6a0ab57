/*
 * Converts single files on a disk held in memory and compares the status line, the exit status and
 * the bytes left behind. The file tests go through convert_one, which builds a new directory and
 * console for one call of convert_file, while the FakeDisk belongs to the caller and carries its
 * files and its records of reads and temporary files on to the checks. Expected bytes are written
 * out or come from translated, which works byte by byte with no buffer, so an error at a buffer's
 * edge shows as a difference. Faults set on the disk make one chosen step fail.
 */
#include "convert.hpp"

#include "fake_directory.hpp"
#include "program_texts.hpp"
#include "sample_texts.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace fendix {
namespace {

using test::FakeDirectory;
using test::FakeDisk;
using test::Faults;
using test::StringConsole;

using namespace std::string_literals;

// The copy buffer is never smaller, so that the first one holds a program's signature.
constexpr std::size_t smallest_buffer = 4;

// The s suffix keeps the zero byte inside the string; built from a plain literal it would end
// there. The bytes after the line break belong to neither set of letters and have to pass through
// unchanged.
const std::string seven_bit_text = "Gr{~}e, [rger! \\l, ]bel.\r\n\x1A\0\xFF@"s;
// The literal is broken after \x81 and \x9A because the e and b that follow would be read as
// further hex digits.
const std::string ibm_text = "Gr\x84\xE1\x81"
                             "e, \x8Erger! \x99l, \x9A"
                             "bel.\r\n\x1A\0\xFF@"s;

TEST(StreamBufferSize, HalvesWhatIsLeftAboveTheReserveUpToTheLargestBuffer) {
    struct Case {
        std::uint64_t free_memory;
        std::uint16_t size;
    };
    // The size is half of what exceeds 2000, rounded down and capped at 32767. So 2001 leaves 1
    // and gives 0, 65535 leaves 63535 and gives 31767, and 67536 would give 32768 but for the cap.
    // The value of 2 to the power of 40 would become 0 if it were cut to 32 bits on the way.
    constexpr Case cases[] = {{0, 0},         {2000, 0},          {2001, 0},      {2002, 1},
                              {2003, 1},      {2004, 2},          {67534, 32767}, {67536, 32767},
                              {65535, 31767}, {1ULL << 40, 32767}};
    for (const Case& c : cases) {
        EXPECT_EQ(buffer_size_for(c.free_memory), c.size) << c.free_memory;
    }
    EXPECT_EQ(stream_buffer_size(), 32767);
}

struct Result {
    std::string line;
    int status;
};

// The disk comes by reference, so a second call finds what the first one left, while the new
// console makes the returned line that of this call alone.
Result convert_one(FakeDisk& disk, const std::string& name, Direction direction,
                   std::uint16_t buffer_size = 32767, Force force = Force::No) {
    FakeDirectory directory{disk};
    StringConsole console;
    const int status =
        convert_file(directory, name,
                     {.direction = direction, .buffer_size = buffer_size, .force = force}, console);
    return {console.output, status};
}

// The refusal of a text that holds letters of the target encoding, or nothing; found here
// by the letters written out in the tests.
std::optional<std::string> target_letters_refusal(const std::string& text, Direction direction) {
    // One letter of the encoding being converted to is enough for a refusal. UTF-8 is not looked
    // at here, so a caller has to settle that case first.
    if (direction == Direction::SevenBitToIbm) {
        return text.find_first_of(test::ibm_letters) == std::string::npos
                   ? std::nullopt
                   : std::optional{test::holds_ibm_refusal};
    }
    return text.find_first_of(test::seven_bit_letters) == std::string::npos
               ? std::nullopt
               : std::optional{test::holds_seven_bit_refusal};
}

TEST(ConvertFile, ConvertsBothWaysWithEveryOtherByteUnchanged) {
    FakeDisk disk{.files = {{"BRIEF.TXT", seven_bit_text}}};
    Result result = convert_one(disk, "BRIEF.TXT", Direction::SevenBitToIbm);
    EXPECT_EQ(result.line, test::ok);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(disk.files, (std::map<std::string, std::string>{{"BRIEF.TXT", ibm_text}}));

    // Starts from the result of the first conversion on the same disk. That text holds no 7-bit
    // letters any more, so the way back needs no force.
    result = convert_one(disk, "BRIEF.TXT", Direction::IbmToSevenBit);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(disk.files.at("BRIEF.TXT"), seven_bit_text);
}

TEST(ConvertFile, GivesTheSameBytesWhateverTheBufferSize) {
    for (const std::uint16_t size : {0, 1, 2, 7, 32767}) {
        FakeDisk disk{.files = {{"A.TXT", seven_bit_text}}};
        EXPECT_EQ(convert_one(disk, "A.TXT", Direction::SevenBitToIbm, size).status, 0);
        EXPECT_EQ(disk.files.at("A.TXT"), ibm_text) << "buffer size " << size;
        // Sizes 0, 1 and 2 are raised to 4, so the largest read may exceed the size asked for, but
        // not that minimum. The disk is new for each size, so the figure belongs to this run.
        EXPECT_LE(disk.largest_read, std::max<std::size_t>(size, smallest_buffer));
    }
}

TEST(ConvertFile, EmptyFileStaysEmpty) {
    FakeDisk disk{.files = {{"LEER.TXT", ""}}};
    // Nothing in an empty file would change, and that still counts as a success and not as a
    // refusal.
    EXPECT_EQ(convert_one(disk, "LEER.TXT", Direction::SevenBitToIbm).line, test::ok);
    EXPECT_EQ(disk.files.at("LEER.TXT"), "");
}

// The extension decides: the part after the last dot.
TEST(ConvertFile, RefusesProgramFilesWithoutOpeningThem) {
    // Opening is set to fail, so an attempt to open the file would give the line for an open
    // error. The refusal line therefore shows that the name alone decided, in upper, lower or
    // mixed case.
    for (const std::string name : {"PROG.COM", "SETUP.EXE", "prog.exe", "Setup.Com", "X.cOm",
                                   "archiv.tar.exe", "my.txt.EXE", ".exe"}) {
        FakeDisk disk{.files = {{name, "{"}}, .faults = {.open = true}};
        const Result result = convert_one(disk, name, Direction::SevenBitToIbm);
        EXPECT_EQ(result.line, test::refusal) << name;
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(disk.files.at(name), "{");
    }
    // The whole last part has to match: EXEC is too long, EX too short, and the blank in
    // "setup.com " belongs to the extension. COM. and PROG.EXE. end in an empty extension, and EXE
    // has no dot.
    for (const std::string name :
         {"COMMAND.TXT", "EXE", "COM.", "A.EXE.TXT", "brief.an.commerzbank.txt",
          "notes.exercise.txt", "my.exe.txt", "X.EXEC", "X.EX", "setup.com ", "PROG.EXE."}) {
        FakeDisk disk{.files = {{name, "{"}}};
        EXPECT_EQ(convert_one(disk, name, Direction::SevenBitToIbm).status, 0) << name;
        EXPECT_EQ(disk.files.at(name), "\x84") << name;
    }
}

// Works on its own copy, one byte for one byte, so the length stays the same. The cast to uint8_t
// keeps a byte beyond 0x7F from reaching translate_byte as a negative number.
std::string translated(std::string text, Direction direction) {
    for (char& c : text) {
        c = static_cast<char>(translate_byte(static_cast<std::uint8_t>(c), direction));
    }
    return text;
}

// A program of Linux is known by its first bytes, whatever its name and however small the
// buffer that memory allows, and refused before anything is written; a text that begins
// with a part of a signature is a text.
TEST(ConvertFile, RefusesProgramsByTheirFirstBytes) {
    struct Case {
        const char* what;
        std::string bytes;
        bool refused;
    };
    // The ELF signature is written with \177, since an octal escape ends after three digits; \x7F
    // would take the E along. The signature counts at the very start and only when it is complete,
    // so three of its four bytes, or all four after a brace, make a text.
    const Case cases[] = {
        {"an ELF program", "\177ELF\2\1\1{|}", true},
        {"nothing but the ELF signature", "\177ELF", true},
        {"a script", "#!/bin/sh\necho {}\n", true},
        {"nothing but #!", "#!", true},
        {"a text that begins with #", "# Gr{~}e\n", false},
        {"nothing but #", "#", false},
        {"a text that begins with 0x7F", "\x7F{", false},
        {"a text that begins as ELF does", "\177EL", false},
        {"ELF later in the text", "{\177ELF", false},
    };
    for (const std::uint16_t buffer_size : {0, 1, 2, 32767}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", buffer size " + std::to_string(buffer_size));
            FakeDisk disk{.files = {{"prog", c.bytes}}};
            const Result result = convert_one(disk, "prog", Direction::SevenBitToIbm, buffer_size);
            const std::string after =
                c.refused ? c.bytes : translated(c.bytes, Direction::SevenBitToIbm);
            EXPECT_EQ(result.line, c.refused ? test::refusal : test::ok);
            EXPECT_EQ(result.status, c.refused ? 1 : 0);
            EXPECT_EQ(disk.files, (std::map<std::string, std::string>{{"prog", after}}));
        }
    }
}

// A UTF-8 text is refused only once all of it has been read, in the one pass that copies
// it, and is left as it was with no temporary file; every other text is converted, unless
// it holds letters of the target encoding. --force converts a UTF-8 text too.
TEST(ConvertFile, RefusesUtf8TextInBothDirectionsAndConvertsEveryOtherText) {
    struct Case {
        const char* what;
        std::string bytes;
        std::uint16_t buffer_size;
        bool refused;
    };
    // Holds 0x84 as part of a sequence and also braces, so it would be refused for target letters
    // in both directions if the UTF-8 check did not come first.
    const std::string utf8_text = "\xC3\x84rger \xE2\x80\x94 Gr\xC3\xBC\xC3\x9F"
                                  "e {x}\n";
    // A buffer size of 3 is raised to 4, so "ab" and two bytes of the dash fill the first read and
    // its third byte opens the second. The two rows with a broken ending are no UTF-8, but they
    // still hold letters of both encodings and are refused for those instead.
    const Case cases[] = {
        {.what = "UTF-8 with umlauts", .bytes = utf8_text, .buffer_size = 32767, .refused = true},
        {.what = "UTF-8 with a byte-order mark",
         .bytes = "\xEF\xBB\xBFM}nchen [x]\r\n",
         .buffer_size = 32767,
         .refused = true},
        {.what = "a sequence split across buffers",
         .bytes = "ab\xE2\x80\x94[x]",
         .buffer_size = 3,
         .refused = true},
        {.what = "UTF-8 read through the smallest buffer",
         .bytes = utf8_text,
         .buffer_size = 0,
         .refused = true},
        {.what = "one invalid byte at the very end",
         .bytes = utf8_text + "\xFF",
         .buffer_size = 32767,
         .refused = false},
        {.what = "UTF-8 that ends inside a sequence",
         .bytes = utf8_text + "\xE2\x80",
         .buffer_size = 4,
         .refused = false},
        {.what = "7-bit",
         .bytes = "Gr{~}e, [rger! \\l, ]bel.\r\n\x1A",
         .buffer_size = 32767,
         .refused = false},
        {.what = "code page 437", .bytes = ibm_text, .buffer_size = 32767, .refused = false},
    };
    for (const Direction direction : {Direction::SevenBitToIbm, Direction::IbmToSevenBit}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) +
                         (direction == Direction::SevenBitToIbm ? ", to IBM" : ", to 7-bit"));
            FakeDisk disk{.files = {{"A.TXT", c.bytes}}};
            const Result result = convert_one(disk, "A.TXT", direction, c.buffer_size);
            const std::size_t buffer = std::max<std::size_t>(c.buffer_size, smallest_buffer);
            // The whole number of buffers, rounded up, and one more read that finds the end: 23
            // bytes through a buffer of 4 take 6 + 1 = 7 reads. This holds for refused texts too,
            // so a second pass or an early stop would show.
            EXPECT_EQ(disk.reads, (c.bytes.size() + buffer - 1) / buffer + 1);
            const auto holds_target = target_letters_refusal(c.bytes, direction);
            if (c.refused) {
                EXPECT_EQ(result.line, test::utf8_refusal);
                EXPECT_EQ(result.status, 1);
                EXPECT_EQ(disk.files, (std::map<std::string, std::string>{{"A.TXT", c.bytes}}));
            } else if (holds_target) {
                EXPECT_EQ(result.line, *holds_target);
                EXPECT_EQ(result.status, 1);
                EXPECT_EQ(disk.files, (std::map<std::string, std::string>{{"A.TXT", c.bytes}}));
            } else {
                EXPECT_EQ(result.line, test::ok);
                EXPECT_EQ(result.status, 0);
                EXPECT_EQ(disk.files, (std::map<std::string, std::string>{
                                          {"A.TXT", translated(c.bytes, direction)}}));
            }
            EXPECT_TRUE(disk.temporary_files.empty());
            // A new disk with the original bytes, because the run before may have converted the
            // file.
            FakeDisk forced{.files = {{"A.TXT", c.bytes}}};
            EXPECT_EQ(convert_one(forced, "A.TXT", direction, c.buffer_size, Force::Yes).line,
                      test::ok);
            EXPECT_EQ(forced.files.at("A.TXT"), translated(c.bytes, direction));
        }
    }
}

TEST(ConvertFile, EveryFailureLeavesTheFoundFileAsItWasAndNoTemporaryFile) {
    struct Case {
        const char* what;
        Faults faults;
        std::string line;
        int status;
        // Whether the failure comes after the temporary file was made, which then is removed.
        bool made_temporary = true;
    };
    using test::write_error;
    const std::string open_error = test::open_error("A.TXT");
    const std::string read_error = test::read_error("A.TXT");
    // Failures to open or read end with status 1, those of writing or replacing with 3. Only the
    // row whose temporary file cannot be created expects none to be removed; the others, even the
    // file that cannot be opened, expect one to have been made and cleared away.
    const Case cases[] = {
        {.what = "not openable", .faults = {.open = true}, .line = open_error, .status = 1},
        {.what = "read-only", .faults = {.read_only = true}, .line = write_error, .status = 3},
        {.what = "in use by another program",
         .faults = {.in_use = true},
         .line = write_error,
         .status = 3},
        {.what = "temporary file not creatable",
         .faults = {.create = true},
         .line = write_error,
         .status = 3,
         .made_temporary = false},
        {.what = "read error", .faults = {.read_fails_at = 5}, .line = read_error, .status = 1},
        {.what = "write error at the first byte",
         .faults = {.write_fails_at = 0},
         .line = write_error,
         .status = 3},
        {.what = "write error in the middle",
         .faults = {.write_fails_at = 9},
         .line = write_error,
         .status = 3},
        {.what = "replacement failed",
         .faults = {.commit = true},
         .line = write_error,
         .status = 3},
    };
    for (const Case& c : cases) {
        FakeDisk disk{.files = {{"A.TXT", seven_bit_text}}, .faults = c.faults};
        // A buffer of 4 cuts the 30 bytes into eight pieces, so the failures at 5 and 9 come after
        // earlier pieces have gone through.
        const Result result = convert_one(disk, "A.TXT", Direction::SevenBitToIbm, 4);
        EXPECT_EQ(result.line, c.line) << c.what;
        EXPECT_EQ(result.status, c.status) << c.what;
        EXPECT_EQ(disk.files, (std::map<std::string, std::string>{{"A.TXT", seven_bit_text}}))
            << c.what;
        EXPECT_TRUE(disk.temporary_files.empty()) << c.what;
        // An empty list of temporary files would also fit a run that made none; the count of
        // removals tells the two apart.
        EXPECT_EQ(disk.temporary_files_removed, c.made_temporary ? 1U : 0U) << c.what;
    }
}

} // namespace
} // namespace fendix
