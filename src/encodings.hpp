// The three encodings that fendix converts between, as data: which character each byte of
// code page 437 stands for, which characters the seven letters are, and the byte, if any,
// that each encoding of single bytes has for a character.
#pragma once

#include "letters.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace fendix {

enum class Encoding : std::uint8_t { SevenBit, Ibm, Utf8 };

// The encodings a direction converts from and into.
struct Way {
    Encoding from;
    Encoding to;
    bool operator==(const Way&) const = default;
};

struct DirectionWay {
    Direction direction;
    Way way;
};

inline constexpr std::array<DirectionWay, 6> direction_ways{{
    {Direction::SevenBitToIbm, {Encoding::SevenBit, Encoding::Ibm}},
    {Direction::IbmToSevenBit, {Encoding::Ibm, Encoding::SevenBit}},
    {Direction::SevenBitToUtf8, {Encoding::SevenBit, Encoding::Utf8}},
    {Direction::IbmToUtf8, {Encoding::Ibm, Encoding::Utf8}},
    {Direction::Utf8ToIbm, {Encoding::Utf8, Encoding::Ibm}},
    {Direction::Utf8ToSevenBit, {Encoding::Utf8, Encoding::SevenBit}},
}};

constexpr Way way_of(Direction direction) {
    for (const DirectionWay& known : direction_ways) {
        if (known.direction == direction) {
            return known.way;
        }
    }
    return direction_ways.front().way;
}

// Nothing for the same encoding on both sides.
constexpr std::optional<Direction> direction_of(Way way) {
    for (const DirectionWay& known : direction_ways) {
        if (known.way == way) {
            return known.direction;
        }
    }
    return std::nullopt;
}

// The encoding that a name given on the command line stands for, in any case: fendix's own
// short names (7bit, 437, utf8) or iconv's.
std::optional<Encoding> encoding_named(std::string_view name);
// Its short name, as --from and --to take it.
std::string_view name_of(Encoding encoding);

// Whether the direction translates byte for byte, keeping the file's length.
constexpr bool keeps_length(Direction direction) {
    const Way way = way_of(direction);
    return way.from != Encoding::Utf8 && way.to != Encoding::Utf8;
}

namespace encodings_detail {

inline constexpr std::array<char32_t, 128> cp437_upper_half{
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

constexpr std::array<char32_t, 256> every_cp437_character() {
    std::array<char32_t, 256> characters{};
    for (std::size_t byte = 0; byte < cp437_upper_half.size(); ++byte) {
        characters[byte] = static_cast<char32_t>(byte);
        characters[cp437_upper_half.size() + byte] = cp437_upper_half[byte];
    }
    return characters;
}

} // namespace encodings_detail

// The character of every byte of IBM PC code page 437, as glibc's iconv has them: the lower
// half is ASCII, control bytes included; the upper half letters, box drawing, Greek and
// symbols.
inline constexpr std::array<char32_t, 256> cp437_characters =
    encodings_detail::every_cp437_character();

// ä ö ü Ä Ö Ü ß, in the order of the letter tables.
inline constexpr std::array<char32_t, std::tuple_size_v<Letters>> letter_characters{
    0x00E4, 0x00F6, 0x00FC, 0x00C4, 0x00D6, 0x00DC, 0x00DF};

// The byte that stands for a character beyond ASCII in code page 437, or in 7-bit German,
// which has the seven letters alone; nothing where the encoding lacks the character.
std::optional<std::uint8_t> ibm_byte_of(char32_t character);
std::optional<std::uint8_t> seven_bit_byte_of(char32_t character);

} // namespace fendix
