// Checks the buffer translation against the byte translation, in both directions, the
// UTF-8 check against a plain decoder, and the count of the letters and their presence against the
// table's. The first input byte sets how far from an aligned address the buffer starts, and how
// many bytes each buffer fed to the UTF-8 check holds; the rest is the buffer. The buffer ends
// where its allocation ends, so a read or write past it is caught, and the bytes before it are
// guards that must stay as they are.

#include "contents.hpp"
#include "letters.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

using fendix::Direction;
using fendix::ibm_letters;
using fendix::Letters;
using fendix::seven_bit_letters;
using fendix::translate_buffer;
using fendix::translate_byte;
using fendix::Utf8Check;

constexpr std::size_t max_offset = 64;

// The guards are table letters, so a stray write by the translation would change them.
constexpr std::uint8_t guard_byte = seven_bit_letters[0];

[[noreturn]] void fail(const char* what, const char* checked, std::size_t offset) {
    std::fprintf(stderr, "%s (%s, buffer at offset %zu)\n", what, checked, offset);
    std::abort();
}

const char* name_of(Direction direction) {
    switch (direction) {
    case Direction::SevenBitToIbm:
        return "7-bit to IBM";
    case Direction::IbmToSevenBit:
        return "IBM to 7-bit";
    case Direction::SevenBitToUtf8:
        return "7-bit to UTF-8";
    case Direction::IbmToUtf8:
        return "IBM to UTF-8";
    case Direction::Utf8ToIbm:
        return "UTF-8 to IBM";
    case Direction::Utf8ToSevenBit:
        break;
    }
    return "UTF-8 to 7-bit";
}

// The direction that undoes this one.
Direction other(Direction direction) {
    switch (direction) {
    case Direction::SevenBitToIbm:
        return Direction::IbmToSevenBit;
    case Direction::IbmToSevenBit:
        return Direction::SevenBitToIbm;
    case Direction::SevenBitToUtf8:
        return Direction::Utf8ToSevenBit;
    case Direction::IbmToUtf8:
        return Direction::Utf8ToIbm;
    case Direction::Utf8ToIbm:
        return Direction::IbmToUtf8;
    case Direction::Utf8ToSevenBit:
        break;
    }
    return Direction::SevenBitToUtf8;
}

const Letters& source_letters(Direction direction) {
    return fendix::tables_of(direction).source;
}

// A buffer of the given bytes that starts offset bytes into its allocation.
class PlacedBuffer {
public:
    PlacedBuffer(std::span<const std::uint8_t> bytes, std::size_t offset)
        : storage_(offset + bytes.size(), guard_byte), offset_(offset) {
        std::ranges::copy(bytes, storage_.begin() + static_cast<std::ptrdiff_t>(offset));
    }

    std::span<std::uint8_t> bytes() { return std::span{storage_}.subspan(offset_); }

    bool guards_intact() const {
        return std::all_of(storage_.begin(),
                           storage_.begin() + static_cast<std::ptrdiff_t>(offset_),
                           [](std::uint8_t b) { return b == guard_byte; });
    }

private:
    std::vector<std::uint8_t> storage_;
    std::size_t offset_;
};

std::vector<std::uint8_t> translated(std::span<const std::uint8_t> input, Direction direction,
                                     std::size_t offset) {
    PlacedBuffer buffer{input, offset};
    translate_buffer(buffer.bytes(), direction);
    if (!buffer.guards_intact()) {
        fail("wrote before the buffer", name_of(direction), offset);
    }
    return {buffer.bytes().begin(), buffer.bytes().end()};
}

void check_direction(std::span<const std::uint8_t> input, Direction direction, std::size_t offset) {
    const std::vector<std::uint8_t> once = translated(input, direction, offset);
    if (!std::ranges::equal(input, once, [direction](std::uint8_t in, std::uint8_t out) {
            return translate_byte(in, direction) == out;
        })) {
        fail("differs from the byte translation", name_of(direction), offset);
    }
    if (translated(once, direction, offset) != once) {
        fail("a second translation changed the buffer", name_of(direction), offset);
    }

    // The same input spelled in the direction's source letters only, where the other
    // direction must undo the translation.
    std::vector<std::uint8_t> letters(input.size());
    std::ranges::transform(input, letters.begin(), [direction](std::uint8_t b) {
        return source_letters(direction)[b % source_letters(direction).size()];
    });
    const std::vector<std::uint8_t> there = translated(letters, direction, offset);
    if (translated(there, other(direction), offset) != letters) {
        fail("the other direction does not bring the letters back", name_of(direction), offset);
    }
}

// The reference: UTF-8 as defined, one character after another, each in as few bytes as
// it needs, no surrogate half, nothing beyond U+10FFFF.
enum class Verdict { Utf8Text, NotYet, RuledOut };

struct Decoded {
    enum class Kind { Character, Cut, Invalid } kind;
    std::size_t length;
};

Decoded decode_character(std::span<const std::uint8_t> bytes) {
    const std::uint8_t lead = bytes[0];
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
        return {Decoded::Kind::Character, 1};
    }
    if (lead >= 0xC0 && lead < 0xE0) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead < 0xF8) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return {Decoded::Kind::Invalid, 0};
    }
    if (bytes.size() < length) {
        return {Decoded::Kind::Cut, 0};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((bytes[i] & 0xC0u) != 0x80u) {
            return {Decoded::Kind::Invalid, 0};
        }
        code = code << 6u | (bytes[i] & 0x3Fu);
    }
    constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return {Decoded::Kind::Invalid, 0};
    }
    return {Decoded::Kind::Character, length};
}

// Whether some continuation bytes after a cut sequence make it a character.
bool can_be_completed(std::vector<std::uint8_t>& sequence) {
    switch (decode_character(sequence).kind) {
    case Decoded::Kind::Character:
        return true;
    case Decoded::Kind::Invalid:
        return false;
    case Decoded::Kind::Cut:
        break;
    }
    for (int next = 0x80; next <= 0xBF; ++next) {
        sequence.push_back(static_cast<std::uint8_t>(next));
        const bool completed = can_be_completed(sequence);
        sequence.pop_back();
        if (completed) {
            return true;
        }
    }
    return false;
}

Verdict reference_verdict(std::span<const std::uint8_t> bytes) {
    bool beyond_ascii = false;
    for (std::size_t at = 0; at < bytes.size();) {
        const auto rest = bytes.subspan(at);
        const Decoded decoded = decode_character(rest);
        if (decoded.kind == Decoded::Kind::Invalid) {
            return Verdict::RuledOut;
        }
        if (decoded.kind == Decoded::Kind::Cut) {
            std::vector<std::uint8_t> cut(rest.begin(), rest.end());
            return can_be_completed(cut) ? Verdict::NotYet : Verdict::RuledOut;
        }
        beyond_ascii = beyond_ascii || decoded.length > 1;
        at += decoded.length;
    }
    return beyond_ascii ? Verdict::Utf8Text : Verdict::NotYet;
}

Verdict verdict_of(const Utf8Check& check) {
    if (check.ruled_out()) {
        return Verdict::RuledOut;
    }
    return check.is_utf8_text() ? Verdict::Utf8Text : Verdict::NotYet;
}

// The check fed the buffer whole and in pieces of offset + 1 bytes, so that sequences
// are cut at every place.
void check_utf8_verdict(std::span<const std::uint8_t> input, std::size_t offset) {
    PlacedBuffer buffer{input, offset};
    const std::span<const std::uint8_t> bytes = buffer.bytes();
    Utf8Check whole;
    whole.feed(bytes);
    Utf8Check in_pieces;
    const std::size_t piece = offset + 1;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        in_pieces.feed(bytes.subspan(at, std::min(piece, bytes.size() - at)));
    }
    const Verdict expected = reference_verdict(input);
    if (verdict_of(whole) != expected) {
        fail("differs from the reference", "UTF-8 check, whole buffer", offset);
    }
    if (verdict_of(in_pieces) != expected) {
        fail("differs from the reference", "UTF-8 check, buffer in pieces", offset);
    }
}

// A count of 0 stays 0, any other is 1.
fendix::Contents presence_of(const fendix::Contents& counted) {
    fendix::Contents present;
    for (std::size_t table = 0; table < counted.letters.size(); ++table) {
        present.letters[table] = counted.letters[table] == 0 ? 0 : 1;
    }
    present.other_beyond_ascii = counted.other_beyond_ascii == 0 ? 0 : 1;
    return present;
}

// The presence survey, whole and in pieces of offset + 1 bytes, against the table's count.
void check_presence(std::span<const std::uint8_t> bytes, const fendix::Contents& counted,
                    std::size_t offset) {
    const fendix::Contents expected = presence_of(counted);
    fendix::Contents whole;
    fendix::note_letters(bytes, whole);
    fendix::Contents in_pieces;
    const std::size_t piece = offset + 1;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        fendix::note_letters(bytes.subspan(at, std::min(piece, bytes.size() - at)), in_pieces);
    }
    if (whole != expected) {
        fail("differs from the table's count", "letter presence, whole buffer", offset);
    }
    if (in_pieces != expected) {
        fail("differs from the table's count", "letter presence, buffer in pieces", offset);
    }
}

// The vector count, whole and in pieces of offset + 1 bytes, against the table's.
void check_counts(std::span<const std::uint8_t> input, std::size_t offset) {
    PlacedBuffer buffer{input, offset};
    const std::span<const std::uint8_t> bytes = buffer.bytes();
    fendix::Contents expected;
    fendix::count_letters_by_table(bytes, expected);
    fendix::Contents whole;
    fendix::count_letters(bytes, whole);
    fendix::Contents in_pieces;
    const std::size_t piece = offset + 1;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        fendix::count_letters(bytes.subspan(at, std::min(piece, bytes.size() - at)), in_pieces);
    }
    if (whole != expected) {
        fail("differs from the table's", "letter count, whole buffer", offset);
    }
    if (in_pieces != expected) {
        fail("differs from the table's", "letter count, buffer in pieces", offset);
    }
    check_presence(bytes, expected, offset);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t offset = data[0] % max_offset;
    const std::span<const std::uint8_t> input{data + 1, size - 1};
    check_direction(input, Direction::SevenBitToIbm, offset);
    check_direction(input, Direction::IbmToSevenBit, offset);
    check_utf8_verdict(input, offset);
    check_counts(input, offset);
    return 0;
}
