// Checks the buffer translation against the byte translation, in both directions. The
// first input byte sets how far from an aligned address the buffer starts; the rest is
// the buffer. The buffer ends where its allocation ends, so a read or write past it is
// caught, and the bytes before it are guards that must stay as they are.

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

constexpr std::size_t max_offset = 64;

// The guards are table letters, so a stray write by the translation would change them.
constexpr std::uint8_t guard_byte = seven_bit_letters[0];

[[noreturn]] void fail(const char* what, Direction direction, std::size_t offset) {
    std::fprintf(stderr, "%s (%s, buffer at offset %zu)\n", what,
                 direction == Direction::SevenBitToIbm ? "7-bit to IBM" : "IBM to 7-bit", offset);
    std::abort();
}

Direction other(Direction direction) {
    return direction == Direction::SevenBitToIbm ? Direction::IbmToSevenBit
                                                 : Direction::SevenBitToIbm;
}

const Letters& source_letters(Direction direction) {
    return direction == Direction::SevenBitToIbm ? seven_bit_letters : ibm_letters;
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
        fail("wrote before the buffer", direction, offset);
    }
    return {buffer.bytes().begin(), buffer.bytes().end()};
}

void check_direction(std::span<const std::uint8_t> input, Direction direction, std::size_t offset) {
    const std::vector<std::uint8_t> once = translated(input, direction, offset);
    if (!std::ranges::equal(input, once, [direction](std::uint8_t in, std::uint8_t out) {
            return translate_byte(in, direction) == out;
        })) {
        fail("differs from the byte translation", direction, offset);
    }
    if (translated(once, direction, offset) != once) {
        fail("a second translation changed the buffer", direction, offset);
    }

    // The same input spelled in the direction's source letters only, where the other
    // direction must undo the translation.
    std::vector<std::uint8_t> letters(input.size());
    std::ranges::transform(input, letters.begin(), [direction](std::uint8_t b) {
        return source_letters(direction)[b % source_letters(direction).size()];
    });
    const std::vector<std::uint8_t> there = translated(letters, direction, offset);
    if (translated(there, other(direction), offset) != letters) {
        fail("the other direction does not bring the letters back", direction, offset);
    }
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
    return 0;
}
