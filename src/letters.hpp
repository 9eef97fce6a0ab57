// The seven German letters in their two encodings, the translation of one byte (or a
// whole buffer) from one encoding to the other, and the check that tells a UTF-8 text,
// which is in neither encoding, from the two. The tables and the byte's translation are in
// letters.cpp, the buffer's sixteen bytes at a time in translate_vectorised.cpp, the check
// in utf8_check.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace fendix {

// Which encoding the letters are converted from, and which into (way_of in encodings.hpp
// names the two). Every choice made by it is one switch without a default, so that the
// compiler names each place a new one must reach. Only the first two keep a file's length
// and translate it byte by byte here; the others go through the Transcoder.
enum class Direction {
    SevenBitToIbm,
    IbmToSevenBit,
    SevenBitToUtf8,
    IbmToUtf8,
    Utf8ToIbm,
    Utf8ToSevenBit
};

using Letters = std::array<std::uint8_t, 7>;

// Both in the order ä ö ü Ä Ö Ü ß.
// DIN 66003, the German variant of ISO 646: { | } [ \ ] ~
inline constexpr Letters seven_bit_letters{0x7B, 0x7C, 0x7D, 0x5B, 0x5C, 0x5D, 0x7E};
// IBM PC code page 437.
inline constexpr Letters ibm_letters{0x84, 0x94, 0x81, 0x8E, 0x99, 0x9A, 0xE1};

// What a direction translates from, and into.
struct LetterTables {
    const Letters& source;
    const Letters& target;
};

// The letters of a byte-by-byte translation. Into and out of UTF-8 a letter is no single
// byte and nothing translates by these tables; those directions go with the one whose
// source letters they share, or with IbmToSevenBit, so that the switch needs no default.
constexpr LetterTables tables_of(Direction direction) {
    switch (direction) {
    case Direction::SevenBitToIbm:
    case Direction::SevenBitToUtf8:
        return {seven_bit_letters, ibm_letters};
    case Direction::IbmToSevenBit:
    case Direction::IbmToUtf8:
    case Direction::Utf8ToIbm:
    case Direction::Utf8ToSevenBit:
        break;
    }
    return {ibm_letters, seven_bit_letters};
}

std::uint8_t translate_byte(std::uint8_t byte, Direction direction);

// Translates every byte of the buffer in place, as translate_byte would, by the fastest
// of the two ways below that this processor has.
void translate_buffer(std::span<std::uint8_t> buffer, Direction direction);

// One lookup in a 256-entry map per byte; works everywhere.
void translate_buffer_by_table(std::span<std::uint8_t> buffer, Direction direction);

// Sixteen bytes at a time with the processor's vector instructions, skipping blocks that
// hold no source letter; the table where there are no such instructions.
void translate_buffer_vectorised(std::span<std::uint8_t> buffer, Direction direction);

// Follows a file's bytes, buffer after buffer, to tell whether the file is UTF-8 text:
// valid UTF-8 throughout, with at least one character beyond ASCII. Translating such a
// text would break its characters apart, while pure ASCII is valid UTF-8 and 7-bit text
// at once. A sequence may go on from one buffer into the next.
class Utf8Check {
public:
    // Where the check stands: a row of its map in utf8_check.cpp. Between two characters,
    // ruled out for good, or inside a sequence, one row for each number of bytes still due
    // and range of the next byte that the lead bytes of utf8.hpp make.
    using State = std::uint8_t;
    static constexpr State between_characters = 0;
    static constexpr State ruled_out_for_good = 1;
    static constexpr State first_inside_sequence = 2;

    // The next bytes of the file; costs next to nothing on ASCII and once ruled out.
    void feed(std::span<const std::uint8_t> bytes);
    // Whether the bytes fed so far, taken as the whole file, are UTF-8 text. A file that
    // ends inside a sequence is not.
    [[nodiscard]] bool is_utf8_text() const {
        return state_ == between_characters && beyond_ascii_;
    }
    // Whether no bytes that might follow can make the file UTF-8 text any more.
    [[nodiscard]] bool ruled_out() const { return state_ == ruled_out_for_good; }

private:
    State state_ = between_characters;
    bool beyond_ascii_ = false;
};

// The vector instructions that translate_buffer_vectorised uses: "SSE2", "NEON" or "none".
std::string_view vector_instructions();

} // namespace fendix
