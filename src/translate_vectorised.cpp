// The translation sixteen bytes at a time.
#include "letters.hpp"
#include "vector_blocks.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace fendix {

#if defined(FENDIX_VECTORS)

namespace {

using namespace vectors;

// A cheap test that every source letter passes and most other bytes fail:
// ((byte | fold) - low) modulo 256 is at most span. Bytes that pass are only candidates;
// the exact comparison with the seven letters decides.
struct Candidates {
    std::uint8_t fold;
    std::uint8_t low;
    std::uint8_t span;
};

// { | } and [ \ ] differ only in bit 0x20, so folding them together leaves one run
// 0x7B..0x7E, which lets ^ through as the only other byte.
constexpr Candidates seven_bit_candidates{0x20, 0x7B, 3};
// The IBM letters lie in 0x81..0xE1, above all of ASCII.
constexpr Candidates ibm_candidates{0x00, 0x81, 0xE1 - 0x81};

constexpr bool is_candidate(std::uint8_t byte, Candidates candidates) {
    return static_cast<std::uint8_t>((byte | candidates.fold) - candidates.low) <= candidates.span;
}

constexpr bool lets_every_letter_through(const Letters& letters, Candidates candidates) {
    return std::all_of(letters.begin(), letters.end(),
                       [&](std::uint8_t letter) { return is_candidate(letter, candidates); });
}
static_assert(lets_every_letter_through(seven_bit_letters, seven_bit_candidates));
static_assert(lets_every_letter_through(ibm_letters, ibm_candidates));

constexpr Candidates candidates_of(Direction direction) {
    switch (direction) {
    case Direction::SevenBitToIbm:
        return seven_bit_candidates;
    case Direction::IbmToSevenBit:
        break;
    }
    return ibm_candidates;
}

// The letter tables of one direction, spread over whole blocks. A source letter becomes
// its target when flipped by the bits in which the two differ. Plain arrays, since
// std::array would drop the vector type's alignment.
struct LetterBlocks {
    Block source[std::tuple_size_v<Letters>];
    Block flips[std::tuple_size_v<Letters>];
    Block fold;
    Block low;
    Block span;
};

LetterBlocks letter_blocks_of(Direction direction) {
    const auto [source, target] = tables_of(direction);
    const Candidates candidates = candidates_of(direction);
    LetterBlocks blocks{
        {}, {}, splat(candidates.fold), splat(candidates.low), splat(candidates.span)};
    for (std::size_t i = 0; i < source.size(); ++i) {
        blocks.source[i] = splat(source[i]);
        blocks.flips[i] = splat(source[i] ^ target[i]);
    }
    return blocks;
}

bool may_hold_letters(Block block, const LetterBlocks& letters) {
    return any(at_most(minus(either(block, letters.fold), letters.low), letters.span));
}

// The seven letters are distinct, so each byte takes the flips of one letter at most.
Block translate_block(Block block, const LetterBlocks& letters) {
    Block flips = splat(0);
    for (std::size_t i = 0; i < std::size(letters.source); ++i) {
        flips = either(flips, both(equal(block, letters.source[i]), letters.flips[i]));
    }
    return flip(block, flips);
}

} // namespace

#endif

void translate_buffer(std::span<std::uint8_t> buffer, Direction direction) {
    translate_buffer_vectorised(buffer, direction);
}

void translate_buffer_vectorised(std::span<std::uint8_t> buffer, Direction direction) {
#if defined(FENDIX_VECTORS)
    const LetterBlocks letters = letter_blocks_of(direction);
    const std::size_t whole_blocks = buffer.size() - buffer.size() % block_size;
    for (std::size_t at = 0; at < whole_blocks; at += block_size) {
        std::uint8_t* const bytes = buffer.data() + at;
        const Block block = load(bytes);
        if (may_hold_letters(block, letters)) {
            store(bytes, translate_block(block, letters));
        }
    }
    translate_buffer_by_table(buffer.subspan(whole_blocks), direction);
#else
    translate_buffer_by_table(buffer, direction);
#endif
}

std::string_view vector_instructions() {
    return vectors::instructions;
}

} // namespace fendix
