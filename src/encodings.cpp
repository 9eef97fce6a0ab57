/*
 * Finds the single byte that code page 437 or 7-bit German has for a character, and matches
 * encoding names whatever their case. The reverse of cp437_characters is worked out at compile
 * time in two parts: a direct map for characters below 0x800 and a sorted list for the rest.
 * ibm_byte_of picks between them by that same limit.
 */
#include "encodings.hpp"

#include <algorithm>
#include <utility>

namespace fendix {

namespace {

constexpr std::size_t first_upper_byte = 0x80;
// The characters that UTF-8 spells in one or two bytes, which every letter and most of
// code page 437's upper half are, have their byte looked up directly.
constexpr char32_t first_of_three_bytes = 0x800;

using ShortCharacterMap = std::array<std::uint8_t, first_of_three_bytes>;

// 0 for none: no character beyond ASCII has a byte below 0x80.
constexpr ShortCharacterMap short_character_map() {
    // Starts all zero, so a character that code page 437 lacks reads as 0. Byte 0x84 stands for
    // U+00E4, so entry 0xE4 becomes 0x84.
    ShortCharacterMap map{};
    for (std::size_t byte = first_upper_byte; byte < cp437_characters.size(); ++byte) {
        if (cp437_characters[byte] < first_of_three_bytes) {
            map[cp437_characters[byte]] = static_cast<std::uint8_t>(byte);
        }
    }
    return map;
}

constexpr ShortCharacterMap ibm_short_characters = short_character_map();

using WideCharacter = std::pair<char32_t, std::uint8_t>;

// Counted from the table itself, so the list has exactly as many slots as its loop fills.
constexpr std::size_t wide_character_count =
    static_cast<std::size_t>(std::count_if(cp437_characters.begin(), cp437_characters.end(),
                                           [](char32_t c) { return c >= first_of_three_bytes; }));

// The others, in the order of their characters, for a binary search.
constexpr std::array<WideCharacter, wide_character_count> wide_character_list() {
    std::array<WideCharacter, wide_character_count> wide{};
    std::size_t next = 0;
    for (std::size_t byte = first_upper_byte; byte < cp437_characters.size(); ++byte) {
        if (cp437_characters[byte] >= first_of_three_bytes) {
            wide[next++] = {cp437_characters[byte], static_cast<std::uint8_t>(byte)};
        }
    }
    // Pairs sort by character first, the order that the binary search in ibm_byte_of relies on.
    std::sort(wide.begin(), wide.end());
    return wide;
}

constexpr std::array<WideCharacter, wide_character_count> ibm_wide_characters =
    wide_character_list();

// Stops the build unless each letter's byte leads to its character and back, as 0x84 to U+00E4 to
// 0x84.
static_assert(std::all_of(ibm_letters.begin(), ibm_letters.end(), [](std::uint8_t byte) {
    return ibm_short_characters[cp437_characters[byte]] == byte;
}));

struct EncodingName {
    std::string_view name;
    Encoding encoding;
};

// In upper case.
constexpr std::array<EncodingName, 8> encoding_names{{
    {"7BIT", Encoding::SevenBit},
    {"DIN_66003", Encoding::SevenBit},
    {"ISO646-DE", Encoding::SevenBit},
    {"437", Encoding::Ibm},
    {"CP437", Encoding::Ibm},
    {"IBM437", Encoding::Ibm},
    {"UTF8", Encoding::Utf8},
    {"UTF-8", Encoding::Utf8},
}};

// Only `given` is folded, so `upper` must be in upper case already. Both ends are passed, so texts
// of different length never match.
bool same_in_any_case(std::string_view given, std::string_view upper) {
    return std::equal(given.begin(), given.end(), upper.begin(), upper.end(), [](char a, char b) {
        return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
    });
}

} // namespace

std::optional<Encoding> encoding_named(std::string_view name) {
    for (const EncodingName& known : encoding_names) {
        if (same_in_any_case(name, known.name)) {
            return known.encoding;
        }
    }
    return std::nullopt;
}

std::string_view name_of(Encoding encoding) {
    switch (encoding) {
    case Encoding::SevenBit:
        return "7bit";
    case Encoding::Ibm:
        return "437";
    case Encoding::Utf8:
        break;
    }
    return "utf8";
}

std::optional<std::uint8_t> ibm_byte_of(char32_t character) {
    if (character < first_of_three_bytes) {
        const std::uint8_t byte = ibm_short_characters[character];
        // ASCII gives nothing here too: the map was filled from byte 0x80 up, so 'A' does not give
        // 0x41.
        return byte == 0 ? std::nullopt : std::optional<std::uint8_t>{byte};
    }
    const auto* const found =
        std::lower_bound(ibm_wide_characters.begin(), ibm_wide_characters.end(), character,
                         [](const WideCharacter& wide, char32_t c) { return wide.first < c; });
    // The search stops at the first character not below the one sought, which may be a larger one
    // or the end. U+2591 is found and gives 0xB0.
    if (found == ibm_wide_characters.end() || found->first != character) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<std::uint8_t> seven_bit_byte_of(char32_t character) {
    const auto* const found =
        std::find(letter_characters.begin(), letter_characters.end(), character);
    if (found == letter_characters.end()) {
        return std::nullopt;
    }
    // Both arrays share one letter order: U+00DF is at index 6, which gives 0x7E.
    return seven_bit_letters[static_cast<std::size_t>(found - letter_characters.begin())];
}

} // namespace fendix
