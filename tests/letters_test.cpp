#include "letters.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

namespace fendix {
namespace {

// The letters written out independently of the program's tables: 7-bit form, IBM form.
const std::map<std::uint8_t, std::uint8_t> seven_bit_to_ibm{
    {'{', 0x84}, {'|', 0x94}, {'}', 0x81}, {'[', 0x8E}, {'\\', 0x99}, {']', 0x9A}, {'~', 0xE1}};

std::uint8_t expected(std::uint8_t byte, Direction direction) {
    for (const auto& [seven_bit, ibm] : seven_bit_to_ibm) {
        if (direction == Direction::SevenBitToIbm && byte == seven_bit) {
            return ibm;
        }
        if (direction == Direction::IbmToSevenBit && byte == ibm) {
            return seven_bit;
        }
    }
    return byte;
}

std::vector<std::uint8_t> every_byte() {
    std::vector<std::uint8_t> bytes;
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
        EXPECT_EQ(result, expected(byte, GetParam())) << "byte " << int{byte};
        changed += result != byte ? 1 : 0;
    }
    EXPECT_EQ(changed, 7);
}

TEST_P(EveryDirection, BufferTranslationAgreesWithByteTranslation) {
    std::vector<std::uint8_t> buffer = every_byte();
    translate_buffer(buffer, GetParam());
    for (const std::uint8_t byte : every_byte()) {
        EXPECT_EQ(buffer[byte], translate_byte(byte, GetParam())) << "byte " << int{byte};
    }
}

TEST_P(EveryDirection, TranslatingTwiceEqualsTranslatingOnce) {
    std::vector<std::uint8_t> once = every_byte();
    translate_buffer(once, GetParam());
    std::vector<std::uint8_t> twice = once;
    translate_buffer(twice, GetParam());
    EXPECT_EQ(once, twice);
}

INSTANTIATE_TEST_SUITE_P(Letters, EveryDirection,
                         testing::Values(Direction::SevenBitToIbm, Direction::IbmToSevenBit));

TEST(Letters, DirectionsAreInverseOnTheTableBytesOnly) {
    // A text holding both forms of ä comes back with the IBM form in both places.
    std::vector<std::uint8_t> text{'{', 0x84, 'a', 0x40};
    translate_buffer(text, Direction::IbmToSevenBit);
    translate_buffer(text, Direction::SevenBitToIbm);
    EXPECT_EQ(text, (std::vector<std::uint8_t>{0x84, 0x84, 'a', 0x40}));
}

TEST(Letters, UpperCaseChangesOnlyAsciiLetters) {
    EXPECT_EQ(upper_case("a.txt Zz\x84\x94~"), "A.TXT ZZ\x84\x94~");
}

} // namespace
} // namespace fendix
