// What a file holds, as far as converting it goes, and what a conversion in a direction
// makes of it: the one rule that both the conversion and the report of -i follow, so that
// the report can never promise what a run would not do.
#pragma once

#include "encodings.hpp"
#include "letters.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace fendix {

// The encodings whose letters a file may hold as single bytes, each with its table, in
// this order.
struct EncodingTable {
    Encoding encoding;
    const Letters& letters;
    // How the messages name its letters: "7Bit" and "IBM", as the headers do.
    std::string_view name;
};

inline constexpr std::array<EncodingTable, 2> encoding_tables{{
    {Encoding::SevenBit, seven_bit_letters, "7Bit"},
    {Encoding::Ibm, ibm_letters, "IBM"},
}};
inline constexpr std::size_t encoding_count = encoding_tables.size();

// Not for UTF-8, whose letters are no single bytes.
constexpr std::size_t index_of(Encoding encoding) {
    return static_cast<std::size_t>(encoding);
}

// The file's bytes, counted.
struct Contents {
    std::uint64_t bytes = 0;
    // How many of each encoding's seven letters the file holds, by encoding_tables.
    std::array<std::uint64_t, encoding_count> letters{};
    // The bytes above 0x7F that are none of the letters.
    std::uint64_t other_beyond_ascii = 0;
    // Valid UTF-8 throughout, with a character of more than one byte.
    bool utf8_text = false;
    // Begins as a compiled program or a script does.
    bool program = false;
    bool operator==(const Contents&) const = default;
};

// The few bytes that tell a program, which the first buffer of a file must hold whole
// when the file has that many.
extern const std::size_t longest_program_signature;

// Whether the name alone says that it is a program's, by its extension in any case.
bool is_program_name(std::string_view name);

// How a Survey takes the bytes: counted, for the report of -i, or only whether there are
// any, each count then 0 or 1, which is all the verdict asks and costs far less.
enum class Tally : std::uint8_t { Counts, Presence };

// Counts a file's bytes buffer after buffer, in the order they come.
class Survey {
public:
    explicit Survey(Tally tally = Tally::Counts) : tally_(tally) {}
    void feed(std::span<const std::uint8_t> bytes);
    // What the bytes fed so far hold, taken as the whole file.
    [[nodiscard]] Contents contents() const;
    // Known from the first buffer on.
    [[nodiscard]] bool program() const { return counted_.program; }

    // Whether the bytes fed so far can no longer be UTF-8 text, however the file goes on.
    [[nodiscard]] bool not_utf8_text() const { return utf8_.ruled_out(); }

private:
    Tally tally_;
    Contents counted_;
    Utf8Check utf8_;
};

// Counts the letters and the other bytes beyond ASCII of one buffer into `contents`, by
// the fastest way this processor has; count_by_table works everywhere.
void count_letters(std::span<const std::uint8_t> bytes, Contents& contents);
void count_letters_by_table(std::span<const std::uint8_t> bytes, Contents& contents);

// Sets each count of `contents` that is 0 to 1 where the buffer holds any of what it counts.
void note_letters(std::span<const std::uint8_t> bytes, Contents& contents);

// What a conversion does with a file.
enum class Verdict {
    Converts,
    // Converted, and the same bytes come out: it holds none of the letters to convert.
    ChangesNothing,
    ProgramFile,
    Utf8Text,
    // It holds letters of the encoding it would be converted into, which no conversion
    // could tell afterwards from those it made.
    HoldsTargetLetters,
};

// Whether refusals that protect the user's text give way: --force. A program file is
// refused whatever it says.
enum class Force : std::uint8_t { No, Yes };

Verdict verdict_of(const Contents& contents, Direction direction, Force force);

// Whether a conversion with this verdict goes on to replace the file.
constexpr bool is_converted(Verdict verdict) {
    return verdict == Verdict::Converts || verdict == Verdict::ChangesNothing;
}

} // namespace fendix
