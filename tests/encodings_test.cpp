/*
 * Checks the code page 437 table, the seven 7-bit letters and the UTF-8 encoder and decoder. The
 * two table suites compare fendix's answers with glibc's iconv, and where that lacks the
 * conversion the comparing tests skip. The UTF-8 suites also stand without iconv: one runs a table
 * of hand-written edge cases, the other sends each encodable character through the encoder and
 * back through the decoder. Expected UTF-8 comes from the encoder under test, by way of `utf8_of`,
 * so the comparisons with iconv and with the table's literal bytes are what keep the round trip
 * from merely agreeing with itself.
 */
#include "encodings.hpp"
#include "glibc_iconv.hpp"
#include "table_rows.hpp"
#include "transcoding.hpp"
#include "utf8.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fendix {
namespace {

using test::GlibcIconv;
using test::transcoded;

// Keeps the low eight bits, so 0x84 gives the string "\x84" whether char is signed or not. A value
// above 0xFF would silently lose its upper bits.
std::string one_byte(std::size_t value) {
    return std::string(1, static_cast<char>(value));
}

// Built from pointer and length, so U+0000 gives a string of one NUL byte and not an empty one.
std::string utf8_of(char32_t character) {
    const Utf8Bytes encoded = encode_utf8(character);
    return {reinterpret_cast<const char*>(encoded.bytes.data()), encoded.length};
}

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper function it
// would leave the helper and the test body would run on.
#define SKIP_WITHOUT(converter)                                                                    \
    if (!(converter).opened()) {                                                                   \
        GTEST_SKIP() << "glibc's iconv has no such conversion in this build (a static one "        \
                        "has none of its modules)";                                                \
    }

// Each byte on its own, so that a byte that iconv has otherwise is named; and the whole
// code page in one file, both ways, through the conversion that files take.
TEST(Cp437, EveryByteIsTheCharacterThatIconvMakesOfItAndBack) {
    const GlibcIconv to_utf8("CP437", "UTF-8");
    const GlibcIconv from_utf8("UTF-8", "CP437");
    SKIP_WITHOUT(to_utf8);
    SKIP_WITHOUT(from_utf8);
    std::string every_byte;
    // The index into the table is the byte itself: entry 0x84 holds U+00E4.
    for (std::size_t byte = 0; byte < cp437_characters.size(); ++byte) {
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << byte);
        const std::string utf8 = utf8_of(cp437_characters[byte]);
        EXPECT_EQ(to_utf8.convert(one_byte(byte)), utf8);
        EXPECT_EQ(from_utf8.convert(utf8), one_byte(byte));
        // The reverse lookup is asked for characters beyond ASCII, the same range that the next
        // test counts over.
        if (cp437_characters[byte] > last_ascii_character) {
            EXPECT_EQ(ibm_byte_of(cp437_characters[byte]), byte);
        }
        every_byte += one_byte(byte);
    }
    const test::Transcoded utf8 = transcoded(Encoding::Ibm, Encoding::Utf8, every_byte);
    // Ends the test on a refusal, since the way back below takes these bytes as its input.
    ASSERT_EQ(utf8.refusal, std::nullopt);
    EXPECT_EQ(utf8.bytes, to_utf8.convert(every_byte));
    const test::Transcoded back = transcoded(Encoding::Utf8, Encoding::Ibm, utf8.bytes);
    ASSERT_EQ(back.refusal, std::nullopt);
    EXPECT_EQ(back.bytes, every_byte);
}

// Only the 128 characters of the upper half have a byte; any other is one that code page 437
// lacks, and a file that holds it is refused rather than given a look-alike.
TEST(Cp437, NoOtherCharacterHasAByte) {
    std::size_t with_byte = 0;
    // The test above finds a byte of its own for each character of the upper half, so those are
    // 128 different characters, and a total of 128 leaves room for no other.
    for (char32_t character = 0x80; character <= 0x10FFFF; ++character) {
        with_byte += ibm_byte_of(character).has_value() ? 1 : 0;
    }
    EXPECT_EQ(with_byte, 128U);
}

// iconv's ISO646-DE reads 0x40 as the section sign; fendix leaves it '@', as every other
// byte but the seven letters, since an e-mail address is far likelier than a paragraph.
TEST(SevenBit, EveryByteButTheAtSignIsWhatIconvMakesOfIt) {
    const GlibcIconv to_utf8("ISO646-DE", "UTF-8");
    SKIP_WITHOUT(to_utf8);
    for (std::size_t byte = 0; byte <= last_ascii_character; ++byte) {
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << byte);
        const test::Transcoded utf8 =
            transcoded(Encoding::SevenBit, Encoding::Utf8, one_byte(byte));
        EXPECT_EQ(utf8.refusal, std::nullopt);
        EXPECT_EQ(utf8.bytes, byte == '@' ? "@" : to_utf8.convert(one_byte(byte)));
    }
    // The two tables run in parallel: the same index gives a letter's 7-bit byte and its
    // character, so reordering one means reordering the other.
    for (std::size_t letter = 0; letter < seven_bit_letters.size(); ++letter) {
        EXPECT_EQ(seven_bit_byte_of(letter_characters[letter]), seven_bit_letters[letter]);
        EXPECT_EQ(to_utf8.convert(one_byte(seven_bit_letters[letter])),
                  utf8_of(letter_characters[letter]));
    }
    // Since '@' stays '@', the section sign must have no byte here; given 0x40 as in iconv's
    // table, it would come back as '@'.
    EXPECT_EQ(seven_bit_byte_of(U'\u00A7'), std::nullopt);
}

struct Sequence {
    // cppcheck-suppress unusedStructMember ; read in table_rows.hpp
    const char* what;
    // May run on past the first sequence. A NUL inside needs an explicit length, as in the row
    // "Nul", because a view made from a plain literal stops there.
    std::string_view bytes;
    // Cut means the bytes end while the sequence could still be completed; Invalid means a byte
    // that cannot stand where it does. E2 82 is Cut, E2 82 followed by "A" is Invalid.
    Utf8Status status;
    // Compared for rows with the status Character; the 0 in the others is a filler.
    char32_t character;
    // How many bytes the piece takes up. For Invalid it stops before the offending byte but is at
    // least 1: E0 9F BF gives 1, as 9F cannot follow E0, and F0 9F 98 "A" gives 3, leaving the "A"
    // for the next piece.
    std::uint8_t length;
};

using enum Utf8Status;

// The edges of each length and of each narrower second byte, and what lies just beyond them.
const Sequence sequences[] = {
    {.what = "Nul", .bytes = {"\0", 1}, .status = Character, .character = 0, .length = 1},
    {.what = "LastAscii", .bytes = "\x7F", .status = Character, .character = 0x7F, .length = 1},
    {.what = "FirstOfTwo",
     .bytes = "\xC2\x80",
     .status = Character,
     .character = 0x80,
     .length = 2},
    {.what = "LastOfTwo",
     .bytes = "\xDF\xBF",
     .status = Character,
     .character = 0x7FF,
     .length = 2},
    {.what = "FirstOfThree",
     .bytes = "\xE0\xA0\x80",
     .status = Character,
     .character = 0x800,
     .length = 3},
    {.what = "BeforeSurrogates",
     .bytes = "\xED\x9F\xBF",
     .status = Character,
     .character = 0xD7FF,
     .length = 3},
    {.what = "AfterSurrogates",
     .bytes = "\xEE\x80\x80",
     .status = Character,
     .character = 0xE000,
     .length = 3},
    {.what = "LastOfThree",
     .bytes = "\xEF\xBF\xBF",
     .status = Character,
     .character = 0xFFFF,
     .length = 3},
    {.what = "FirstOfFour",
     .bytes = "\xF0\x90\x80\x80",
     .status = Character,
     .character = 0x10000,
     .length = 4},
    {.what = "LastCharacter",
     .bytes = "\xF4\x8F\xBF\xBF",
     .status = Character,
     .character = 0x10FFFF,
     .length = 4},
    {.what = "FollowedByMore",
     .bytes = "\xC3\xA4\xC3\xB6",
     .status = Character,
     .character = 0xE4,
     .length = 2},
    {.what = "LoneContinuation", .bytes = "\x80", .status = Invalid, .character = 0, .length = 1},
    {.what = "OverlongTwo", .bytes = "\xC1\xBF", .status = Invalid, .character = 0, .length = 1},
    {.what = "OverlongThree",
     .bytes = "\xE0\x9F\xBF",
     .status = Invalid,
     .character = 0,
     .length = 1},
    {.what = "Surrogate", .bytes = "\xED\xA0\x80", .status = Invalid, .character = 0, .length = 1},
    {.what = "OverlongFour",
     .bytes = "\xF0\x8F\xBF\xBF",
     .status = Invalid,
     .character = 0,
     .length = 1},
    {.what = "BeyondLast",
     .bytes = "\xF4\x90\x80\x80",
     .status = Invalid,
     .character = 0,
     .length = 1},
    {.what = "NoLeadAtAll",
     .bytes = "\xF5\x80\x80\x80",
     .status = Invalid,
     .character = 0,
     .length = 1},
    {.what = "LastByte", .bytes = "\xFF", .status = Invalid, .character = 0, .length = 1},
    {.what = "AsciiInsteadOfSecond",
     .bytes = "\xC3"
              "A",
     .status = Invalid,
     .character = 0,
     .length = 1},
    {.what = "AsciiInsteadOfThird",
     .bytes = "\xE2\x82"
              "A",
     .status = Invalid,
     .character = 0,
     .length = 2},
    {.what = "AsciiInsteadOfFourth",
     .bytes = "\xF0\x9F\x98"
              "A",
     .status = Invalid,
     .character = 0,
     .length = 3},
    {.what = "CutAfterLead", .bytes = "\xC3", .status = Cut, .character = 0, .length = 1},
    {.what = "CutAfterTwo", .bytes = "\xE2\x82", .status = Cut, .character = 0, .length = 2},
    {.what = "CutAfterThree", .bytes = "\xF0\x9F\x98", .status = Cut, .character = 0, .length = 3},
};

class Utf8Sequence : public testing::TestWithParam<Sequence> {};

TEST_P(Utf8Sequence, DecodesAsUnicodeSpellsIt) {
    const Sequence& row = GetParam();
    const Utf8Piece piece = decode_utf8(test::bytes_of(row.bytes));
    EXPECT_EQ(piece.status, row.status);
    EXPECT_EQ(piece.length, row.length);
    if (row.status == Character) {
        EXPECT_EQ(piece.character, row.character);
        // Cut to the first sequence: "FollowedByMore" holds C3 A4 C3 B6, of which the encoder must
        // give C3 A4.
        EXPECT_EQ(utf8_of(row.character), row.bytes.substr(0, row.length));
    }
}

// GoogleTest needs names that are unique within the suite, so a new row needs a `what` of its own.
INSTANTIATE_TEST_SUITE_P(Utf8, Utf8Sequence, testing::ValuesIn(sequences), test::row_name);

// Every character that UTF-8 can spell comes back from its bytes, in as many bytes as
// iconv spells it in, where this build has glibc's conversions.
TEST(Utf8, EveryCharacterEncodesAndDecodesBack) {
    // No skip here: without the converter the round trip still runs and just the comparison inside
    // the loop is left out.
    const GlibcIconv from_utf32("UTF-32LE", "UTF-8");
    // Counted, so that a broken decoder shows as one failure and not as up to 1,112,064 of them.
    std::size_t differing = 0;
    for (char32_t character = 0; character <= 0x10FFFF; ++character) {
        // Surrogates are no characters and have no UTF-8 form; the table above expects ED A0 80 to
        // be Invalid.
        if (character >= 0xD800 && character <= 0xDFFF) {
            continue;
        }
        const std::string utf8 = utf8_of(character);
        const Utf8Piece piece = decode_utf8(test::bytes_of(utf8));
        const bool same = piece.status == Character && piece.character == character &&
                          piece.length == utf8.size();
        differing += same ? 0 : 1;
        // A sample for iconv: all characters below 0x1000, then one in each 0x1000, which still
        // reaches the sequences of three and four bytes.
        if (from_utf32.opened() && (character % 0x1000 == 0 || character < 0x1000)) {
            // Least significant byte first, as UTF-32LE has it: U+1F000 becomes 00 F0 01 00. The
            // last byte is zero because 0x10FFFF fits in three, and the braced list keeps the
            // NULs.
            const std::string utf32{static_cast<char>(character & 0xFF),
                                    static_cast<char>((character >> 8) & 0xFF),
                                    static_cast<char>((character >> 16) & 0xFF), '\0'};
            EXPECT_EQ(from_utf32.convert(utf32), utf8)
                << "U+" << std::hex << static_cast<std::uint32_t>(character);
        }
    }
    EXPECT_EQ(differing, 0U);
}

} // namespace
} // namespace fendix
