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

// Which encoding the letters are converted from, and which into. Every choice made by it is
// one switch without a default, so that the compiler names each place a new one must reach.
enum class Direction { SevenBitToIbm, IbmToSevenBit };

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

constexpr LetterTables tables_of(Direction direction) {
    switch (direction) {
    case Direction::SevenBitToIbm:
        return {seven_bit_letters, ibm_letters};
    case Direction::IbmToSevenBit:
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
    // Where the check stands: between two characters, inside a sequence with one, two or
    // three bytes still due (the first of them from a narrower range after some lead
    // bytes), or ruled out for good.
    enum class State : std::uint8_t {
        Between,
        OneDue,
        TwoDue,
        ThreeDue,
        TwoDueAfterE0,
        TwoDueAfterED,
        ThreeDueAfterF0,
        ThreeDueAfterF4,
        RuledOut,
    };

    // The next bytes of the file; costs next to nothing on ASCII and once ruled out.
    void feed(std::span<const std::uint8_t> bytes);
    // Whether the bytes fed so far, taken as the whole file, are UTF-8 text. A file that
    // ends inside a sequence is not.
    [[nodiscard]] bool is_utf8_text() const { return state_ == State::Between && beyond_ascii_; }
    // Whether no bytes that might follow can make the file UTF-8 text any more.
    [[nodiscard]] bool ruled_out() const { return state_ == State::RuledOut; }

private:
    State state_ = State::Between;
    bool beyond_ascii_ = false;
};

// The vector instructions that translate_buffer_vectorised uses: "SSE2", "NEON" or "none".
std::string_view vector_instructions();

} // namespace fendix
