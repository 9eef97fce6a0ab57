/*
 * Checks the letter translation in both directions and the recognition of UTF-8 text. The chain of
 * trust starts at a small map written out here: translate_byte is compared with it for all 256
 * values, and translate_byte is then the reference for the buffer functions, which run through one
 * set of parameterised tests. The UTF-8 cases stand in one table that two tests share, one
 * splitting each case into two buffers at every place, the other feeding it byte by byte.
 */
#include "dos_names.hpp"
#include "letters.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace fendix {
namespace {

// The letters written out independently of the program's tables: 7-bit form, IBM form.
const std::map<std::uint8_t, std::uint8_t> seven_bit_to_ibm{
    {'{', 0x84}, {'|', 0x94}, {'}', 0x81}, {'[', 0x8E}, {'\\', 0x99}, {']', 0x9A}, {'~', 0xE1}};

// Searches the map by value as well as by key, since it is keyed by the 7-bit form alone. Going to
// IBM, '{' gives 0x84; going to 7-bit, 0x84 gives '{'.
std::uint8_t listed_translation(std::uint8_t byte, Direction direction) {
    for (const auto& [seven_bit, ibm] : seven_bit_to_ibm) {
        if (direction == Direction::SevenBitToIbm && byte == seven_bit) {
            return ibm;
        }
        if (direction == Direction::IbmToSevenBit && byte == ibm) {
            return seven_bit;
        }
    }
    // Whatever is no source letter of this direction stays as it is, and that includes letters
    // already in the target form: 0x84 going to IBM comes back as 0x84.
    return byte;
}

// Each value stands at the index equal to itself, which lets a test find the result for a byte at
// buffer[byte].
std::vector<std::uint8_t> every_byte() {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(256);
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
    // end.
    for (int value = 0; value < 256; ++value) {
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

class EveryDirection : public testing::TestWithParam<Direction> {};

TEST_P(EveryDirection, TranslatesOnlyTheSevenSourceLettersOfEveryByteValue) {
    int changed = 0;
    for (const std::uint8_t byte : every_byte()) {
        const std::uint8_t result = translate_byte(byte, GetParam());
        EXPECT_EQ(result, listed_translation(byte, GetParam())) << "byte " << int{byte};
        changed += result != byte ? 1 : 0;
    }
    // The comparison above cannot notice a letter missing from both the map and the program; this
    // fixed count can.
    EXPECT_EQ(changed, 7);
}

TEST_P(EveryDirection, BufferTranslationAgreesWithByteTranslation) {
    std::vector<std::uint8_t> buffer = every_byte();
    translate_buffer(buffer, GetParam());
    for (const std::uint8_t byte : every_byte()) {
        EXPECT_EQ(buffer[byte], translate_byte(byte, GetParam())) << "byte " << int{byte};
    }
}

// Takes the bytes by value, so that the caller's vector is left alone and can be compared with the
// result.
std::vector<std::uint8_t> translated(std::vector<std::uint8_t> bytes, Direction direction) {
    translate_buffer(bytes, direction);
    return bytes;
}

// Holds as long as no target letter is also a source letter of the same direction: '{' becomes
// 0x84, and 0x84 is not translated again.
TEST_P(EveryDirection, TranslatingTwiceEqualsTranslatingOnce) {
    const std::vector<std::uint8_t> once = translated(every_byte(), GetParam());
    EXPECT_EQ(translated(once, GetParam()), once);
}

// Goes into the names of the tests, where GoogleTest does not accept blanks or punctuation.
std::string name_of(Direction direction) {
    return direction == Direction::SevenBitToIbm ? "ToIbm" : "ToSevenBit";
}

INSTANTIATE_TEST_SUITE_P(Letters, EveryDirection,
                         testing::Values(Direction::SevenBitToIbm, Direction::IbmToSevenBit),
                         [](const auto& info) { return name_of(info.param); });

// One implementation of the buffer translation with the name it has in test names and messages.
struct Translation {
    const char* name;
    // cppcheck-suppress unusedStructMember ; called through std::get on the parameter
    void (*translate)(std::span<std::uint8_t>, Direction);
};

// GoogleTest finds this by its name and signature; without it a failure would show the raw bytes
// of the struct.
void PrintTo(const Translation& translation, std::ostream* out) {
    *out << translation.name;
}

class EveryTranslation : public testing::TestWithParam<std::tuple<Translation, Direction>> {
protected:
    void translate(std::span<std::uint8_t> buffer) const {
        std::get<Translation>(GetParam()).translate(buffer, direction());
    }
    Direction direction() const { return std::get<Direction>(GetParam()); }
};

// Every byte value in every one of the sixteen places of a vector block.
TEST_P(EveryTranslation, AgreesWithByteTranslationOnEveryByteValueInEveryPlace) {
    for (std::size_t shift = 0; shift < 16; ++shift) {
        std::vector<std::uint8_t> buffer(256 + shift);
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            // The subtraction wraps and the cast keeps the low eight bits. With shift 3, index 0
            // holds 253, index 3 holds 0 and index 258 holds 255, so value v stands at v + shift
            // and meets each place of a block as shift runs from 0 to 15.
            buffer[i] = static_cast<std::uint8_t>(i - shift);
        }
        translate(buffer);
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            const auto byte = static_cast<std::uint8_t>(i - shift);
            ASSERT_EQ(buffer[i], translate_byte(byte, direction()))
                << "byte " << int{byte} << " at " << i;
        }
    }
}

// Half of the bytes are letters of either form, the rest anything.
std::vector<std::uint8_t> random_letter_bytes(std::size_t size, std::mt19937& random) {
    // Draws an int because the standard does not provide this distribution for 8-bit types.
    std::uniform_int_distribution<int> any_byte(0, 255);
    // Both bounds are inclusive. With seven letters in each form it draws 0 to 13: 0 to 6 pick a
    // 7-bit letter, 7 to 13 the IBM letters 0 to 6.
    std::uniform_int_distribution<std::size_t> any_letter(0, 2 * seven_bit_letters.size() - 1);
    std::bernoulli_distribution is_letter(0.5);
    std::vector<std::uint8_t> bytes(size);
    for (std::uint8_t& byte : bytes) {
        if (is_letter(random)) {
            const std::size_t letter = any_letter(random);
            byte = letter < seven_bit_letters.size()
                       ? seven_bit_letters[letter]
                       : ibm_letters[letter - seven_bit_letters.size()];
        } else {
            byte = static_cast<std::uint8_t>(any_byte(random));
        }
    }
    return bytes;
}

// The bytes around the translated span must stay as they are: a block or a tail that
// reaches past the span changes them.
TEST_P(EveryTranslation, AgreesWithByteTranslationOnRandomBuffersOfEveryLengthAndAlignment) {
    // Two blocks of 16 bytes behind the span. In front of it stand only the offset bytes, so at
    // offset 0 an overrun can show only at the end.
    constexpr std::size_t guard = 32;
    // The fixed seed gives the same buffers on each run, so that a reported length and offset can
    // be reproduced.
    std::mt19937 random(20240603);
    // Covers the empty span, spans shorter than a block, and each length of tail after several
    // whole blocks.
    for (std::size_t length = 0; length <= 300; ++length) {
        for (std::size_t offset = 0; offset < 16; ++offset) {
            const std::vector<std::uint8_t> original =
                random_letter_bytes(offset + length + guard, random);
            std::vector<std::uint8_t> expected = original;
            for (std::size_t i = offset; i < offset + length; ++i) {
                expected[i] = translate_byte(original[i], direction());
            }
            std::vector<std::uint8_t> buffer = original;
            translate(std::span(buffer).subspan(offset, length));
            // Compares the whole buffer, so that changed bytes in front of the span or in the
            // guard fail the test too.
            ASSERT_EQ(buffer, expected) << "length " << length << ", offset " << offset;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Letters, EveryTranslation,
    testing::Combine(testing::Values(Translation{"Table", translate_buffer_by_table},
                                     Translation{"Vectorised", translate_buffer_vectorised},
                                     Translation{"Chosen", translate_buffer}),
                     testing::Values(Direction::SevenBitToIbm, Direction::IbmToSevenBit)),
    [](const auto& info) {
        // Joins both parts into names such as TableToIbm or VectorisedToSevenBit, which must
        // differ for each combination.
        return std::string(std::get<Translation>(info.param).name) +
               name_of(std::get<Direction>(info.param));
    });

// Every translation test above runs the vector code only where it is in use.
TEST(Letters, VectorCodeIsInUseWhereTheTargetHasIt) {
    EXPECT_EQ(vector_instructions(), FENDIX_VECTOR_INSTRUCTIONS);
}

TEST(Letters, DirectionsAreInverseOnTheTableBytesOnly) {
    // A text holding both forms of ä comes back with the IBM form in both places.
    std::vector<std::uint8_t> text{'{', 0x84, 'a', 0x40};
    // 0x84 becomes '{' here while the first '{' stays, so the text is '{', '{', 'a', 0x40. The way
    // back cannot tell the two apart and turns both into 0x84.
    translate_buffer(text, Direction::IbmToSevenBit);
    translate_buffer(text, Direction::SevenBitToIbm);
    EXPECT_EQ(text, (std::vector<std::uint8_t>{0x84, 0x84, 'a', 0x40}));
}

// What the check says of the bytes fed to it, taken as a whole file.
enum class Verdict { Utf8Text, NotYet, RuledOut };

std::ostream& operator<<(std::ostream& out, Verdict verdict) {
    // Indexed by the enumerator's value, so the order must be that of Verdict.
    constexpr const char* names[] = {"UTF-8 text", "not yet UTF-8 text", "ruled out"};
    return out << names[static_cast<int>(verdict)];
}

Verdict verdict_of(const Utf8Check& check) {
    if (check.ruled_out()) {
        return Verdict::RuledOut;
    }
    return check.is_utf8_text() ? Verdict::Utf8Text : Verdict::NotYet;
}

// The span only refers to the string. A temporary passed here lives until the end of the full
// expression, long enough for a feed in the same statement.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct Utf8Case {
    const char* what;
    std::string bytes;
    Verdict verdict;
};

// Pure ASCII is NotYet because it holds no multi-byte sequence. The box-drawing case counts as
// UTF-8 since 0xCD 0x84 is a well-formed pair. The "e" after 0x9F is a literal of its own because
// the hex escape would otherwise take it in as a digit.
const Utf8Case utf8_cases[] = {
    {"nothing", "", Verdict::NotYet},
    {"ASCII only", "Gr{~}e\r\n\x1A", Verdict::NotYet},
    {"two-byte letters",
     "\xC3\x84rger, Gr\xC3\xBC\xC3\x9F"
     "e",
     Verdict::Utf8Text},
    {"three-byte dash", "a \xE2\x80\x94 b", Verdict::Utf8Text},
    {"four-byte character", "\xF0\x9F\x98\x80", Verdict::Utf8Text},
    {"byte-order mark alone", "\xEF\xBB\xBF", Verdict::Utf8Text},
    {"lowest of each length", "\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80", Verdict::Utf8Text},
    {"highest of each length", "\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF", Verdict::Utf8Text},
    {"around the surrogates", "\xED\x9F\xBF\xEE\x80\x80", Verdict::Utf8Text},
    {"code page 437 letters after box-drawing characters", "\xCD\x84\xCD\x94\xC9\x9A",
     Verdict::Utf8Text},
    {"ends inside a sequence", "\xC3\x84rger \xE2\x80", Verdict::NotYet},
    {"ends after a lead byte", "\xC3\x84\xF0", Verdict::NotYet},
    {"code page 437 letter after a blank", "Gr \x81", Verdict::RuledOut},
    {"invalid byte at the very end", "\xC3\x84rger\xFF", Verdict::RuledOut},
    {"two-byte overlong", "\xC0\x80", Verdict::RuledOut},
    {"two-byte overlong of the last ASCII", "\xC1\xBF", Verdict::RuledOut},
    {"three-byte overlong", "\xE0\x9F\xBF", Verdict::RuledOut},
    {"four-byte overlong", "\xF0\x8F\xBF\xBF", Verdict::RuledOut},
    {"surrogate half", "\xED\xA0\x80", Verdict::RuledOut},
    {"beyond U+10FFFF", "\xF4\x90\x80\x80", Verdict::RuledOut},
    {"lead byte that never opens", "\xF5\x80\x80\x80", Verdict::RuledOut},
    {"sequence cut short by ASCII", "\xE2\x80-", Verdict::RuledOut},
    {"sequence cut short by a lead byte", "\xE2\x80\xC3\x84", Verdict::RuledOut},
    {"continuation byte too many", "\xC3\x84\x84", Verdict::RuledOut},
};

// Each case after ASCII of lengths that put it anywhere in and around a stretch of
// vector blocks, fed in two buffers split at every place.
TEST(Utf8Check, TellsUtf8TextWhereverItsBuffersEnd) {
    // The first place where a case goes wrong tells the fault; the other cases still run.
    const auto first_wrong_place = [](const Utf8Case& c) {
        for (const std::size_t ascii : {0, 1, 15, 16, 17, 63, 64, 65, 130}) {
            const std::string text = std::string(ascii, '~') + c.bytes;
            // Splits at 0 and at the full size make one of the two buffers empty, which must not
            // change the verdict.
            for (std::size_t split = 0; split <= text.size(); ++split) {
                Utf8Check check;
                check.feed(bytes_of(text).first(split));
                check.feed(bytes_of(text).subspan(split));
                if (verdict_of(check) != c.verdict) {
                    return "after " + std::to_string(ascii) + " ASCII bytes, split at " +
                           std::to_string(split);
                }
            }
        }
        return std::string{};
    };
    for (const Utf8Case& c : utf8_cases) {
        EXPECT_EQ(first_wrong_place(c), "") << c.what;
    }
}

TEST(Utf8Check, FeedingByteByByteGivesTheSameVerdict) {
    for (const Utf8Case& c : utf8_cases) {
        Utf8Check check;
        for (const std::uint8_t byte : bytes_of(c.bytes)) {
            // A four-byte character arrives here in four feeds, so the check has to remember an
            // open sequence across several calls.
            check.feed(std::span(&byte, 1));
        }
        EXPECT_EQ(verdict_of(check), c.verdict) << c.what;
    }
}

TEST(Utf8Check, NothingThatFollowsUndoesARuling) {
    Utf8Check check;
    check.feed(bytes_of("Gr\x81"));
    // The second buffer would be UTF-8 text by itself; only the stray 0x81 from the first feed
    // keeps the verdict down.
    check.feed(bytes_of(std::string(200, 'a') + "\xC3\x84"));
    EXPECT_TRUE(check.ruled_out());
    EXPECT_FALSE(check.is_utf8_text());
}

TEST(Letters, UpperCaseChangesOnlyAsciiLetters) {
    EXPECT_EQ(upper_case("a.txt Zz\x84\x94~"), "A.TXT ZZ\x84\x94~");
}

} // namespace
} // namespace fendix
