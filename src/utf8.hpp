// UTF-8, one character at a time: the decoding of the sequence at the front of some bytes,
// which tells a character from bytes that are no UTF-8 and from a sequence that the bytes
// end inside, and the encoding of a character. Whatever reads UTF-8 here reads it by the
// rules below: with this decoder, or, for speed, with the map that Utf8Check makes of them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace fendix {

inline constexpr char32_t last_ascii_character = 0x7F;
inline constexpr char32_t byte_order_mark = 0xFEFF;

enum class Utf8Status : std::uint8_t {
    // A whole character, spelt as Unicode allows.
    Character,
    // Bytes that no character is spelt with: `length` of them, the longest start of a
    // sequence that could still have been right, at least one.
    Invalid,
    // The bytes end inside a sequence that is right as far as it goes.
    Cut,
};

struct Utf8Piece {
    Utf8Status status;
    // The character, when there is one.
    char32_t character;
    std::uint8_t length;
};

namespace utf8_detail {

// The bytes that may stand at one place of a sequence.
struct ByteRange {
    std::uint8_t lowest;
    std::uint8_t highest;

    [[nodiscard]] constexpr bool holds(std::uint8_t byte) const {
        return byte >= lowest && byte <= highest;
    }
    constexpr bool operator==(const ByteRange&) const = default;
};

inline constexpr ByteRange continuation{0x80, 0xBF};
inline constexpr std::uint8_t continuation_value_bits = 0x3F;
inline constexpr int bits_per_continuation = 6;

// What a first byte opens: how long the sequence is, and the range of its second byte.
// After E0, ED, F0 and F4 that range is narrower, so that no character is spelt in more
// bytes than it needs, no surrogate half is spelt and nothing lies beyond U+10FFFF; 80 to
// C1 and F5 to FF open none (length 0). These are the rules of valid UTF-8 for the decoder
// below and for Utf8Check alike.
struct Lead {
    std::uint8_t length;
    ByteRange second;
    std::uint8_t value_bits;
};

struct LeadRange {
    std::uint8_t first;
    std::uint8_t last;
    Lead lead;
};

inline constexpr std::array<LeadRange, 9> lead_ranges{{
    {0x00, 0x7F, {1, {0, 0}, 0x7F}},
    {0xC2, 0xDF, {2, continuation, 0x1F}},
    {0xE0, 0xE0, {3, {0xA0, 0xBF}, 0x0F}},
    {0xE1, 0xEC, {3, continuation, 0x0F}},
    {0xED, 0xED, {3, {0x80, 0x9F}, 0x0F}},
    {0xEE, 0xEF, {3, continuation, 0x0F}},
    {0xF0, 0xF0, {4, {0x90, 0xBF}, 0x07}},
    {0xF1, 0xF3, {4, continuation, 0x07}},
    {0xF4, 0xF4, {4, {0x80, 0x8F}, 0x07}},
}};

constexpr std::array<Lead, 256> lead_map() {
    std::array<Lead, 256> map{};
    for (const LeadRange& range : lead_ranges) {
        for (unsigned byte = range.first; byte <= range.last; ++byte) {
            map[byte] = range.lead;
        }
    }
    return map;
}

inline constexpr std::array<Lead, 256> leads = lead_map();

// The range of the byte at `at`, from 1 to the length less one, of a sequence that `lead`
// opens: only the second depends on the lead.
constexpr ByteRange range_at(const Lead& lead, std::uint8_t at) {
    return at == 1 ? lead.second : continuation;
}

} // namespace utf8_detail

// The sequence at the front of `bytes`, which must not be empty.
constexpr Utf8Piece decode_utf8(std::span<const std::uint8_t> bytes) {
    using namespace utf8_detail;
    const Lead lead = leads[bytes[0]];
    if (lead.length == 0) {
        return {Utf8Status::Invalid, 0, 1};
    }
    char32_t character = bytes[0] & lead.value_bits;
    for (std::uint8_t at = 1; at < lead.length; ++at) {
        if (at == bytes.size()) {
            return {Utf8Status::Cut, 0, at};
        }
        if (!range_at(lead, at).holds(bytes[at])) {
            return {Utf8Status::Invalid, 0, at};
        }
        character = (character << bits_per_continuation) | (bytes[at] & continuation_value_bits);
    }
    return {Utf8Status::Character, character, lead.length};
}

// A character's bytes, as many as it takes, in the front of `bytes`.
struct Utf8Bytes {
    std::array<std::uint8_t, 4> bytes;
    std::uint8_t length;
};

// The character must be one that UTF-8 can spell: at most U+10FFFF, no surrogate half.
constexpr Utf8Bytes encode_utf8(char32_t character) {
    using utf8_detail::bits_per_continuation;
    using utf8_detail::continuation_value_bits;
    const auto continuation = [](char32_t bits) {
        return static_cast<std::uint8_t>(utf8_detail::continuation.lowest |
                                         (bits & continuation_value_bits));
    };
    constexpr char32_t largest_of_two = 0x7FF;
    constexpr char32_t largest_of_three = 0xFFFF;
    if (character <= last_ascii_character) {
        return {{static_cast<std::uint8_t>(character), 0, 0, 0}, 1};
    }
    if (character <= largest_of_two) {
        return {{static_cast<std::uint8_t>(0xC0 | (character >> bits_per_continuation)),
                 continuation(character), 0, 0},
                2};
    }
    if (character <= largest_of_three) {
        return {{static_cast<std::uint8_t>(0xE0 | (character >> (2 * bits_per_continuation))),
                 continuation(character >> bits_per_continuation), continuation(character), 0},
                3};
    }
    return {{static_cast<std::uint8_t>(0xF0 | (character >> (3 * bits_per_continuation))),
             continuation(character >> (2 * bits_per_continuation)),
             continuation(character >> bits_per_continuation), continuation(character)},
            4};
}

} // namespace fendix
