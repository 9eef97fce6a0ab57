#include "letters.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#define FENDIX_VECTORS 1
#elif defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#define FENDIX_VECTORS 1
#endif

namespace fendix {

namespace {

struct Tables {
    const Letters& source;
    const Letters& target;
};

constexpr Tables tables_of(Direction direction) {
    if (direction == Direction::SevenBitToIbm) {
        return {seven_bit_letters, ibm_letters};
    }
    return {ibm_letters, seven_bit_letters};
}

// The scan over the source table is the translation; the maps only remember it.
constexpr std::uint8_t scan_tables(std::uint8_t byte, Direction direction) {
    const auto [source, target] = tables_of(direction);
    for (std::size_t i = 0; i < source.size(); ++i) {
        if (source[i] == byte) {
            return target[i];
        }
    }
    return byte;
}

using ByteMap = std::array<std::uint8_t, 256>;

constexpr ByteMap byte_map_of(Direction direction) {
    ByteMap map{};
    for (std::size_t value = 0; value < map.size(); ++value) {
        map[value] = scan_tables(static_cast<std::uint8_t>(value), direction);
    }
    return map;
}

constexpr ByteMap seven_bit_to_ibm = byte_map_of(Direction::SevenBitToIbm);
constexpr ByteMap ibm_to_seven_bit = byte_map_of(Direction::IbmToSevenBit);

constexpr std::uint8_t last_ascii = 0x7F;

#if defined(FENDIX_VECTORS)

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
    return direction == Direction::SevenBitToIbm ? seven_bit_candidates : ibm_candidates;
}

// The few vector operations the translation needs, each named for what it does to the
// sixteen bytes of a block. Loads and stores are unaligned.
#if defined(__SSE2__)
using Block = __m128i;
constexpr std::string_view instructions = "SSE2";
Block load(const std::uint8_t* bytes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}
void store(std::uint8_t* bytes, Block block) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), block);
}
Block splat(std::uint8_t byte) {
    return _mm_set1_epi8(static_cast<char>(byte));
}
Block equal(Block a, Block b) {
    return _mm_cmpeq_epi8(a, b);
}
Block both(Block a, Block b) {
    return _mm_and_si128(a, b);
}
Block either(Block a, Block b) {
    return _mm_or_si128(a, b);
}
Block flip(Block a, Block b) {
    return _mm_xor_si128(a, b);
}
Block minus(Block a, Block b) {
    return _mm_sub_epi8(a, b);
}
Block at_most(Block a, Block limit) {
    return _mm_cmpeq_epi8(_mm_max_epu8(a, limit), limit);
}
bool any(Block mask) {
    return _mm_movemask_epi8(mask) != 0;
}
// The mask test takes the top bit of each byte, which is the one beyond ASCII.
bool any_beyond_ascii(Block block) {
    return any(block);
}
#else
using Block = uint8x16_t;
constexpr std::string_view instructions = "NEON";
Block load(const std::uint8_t* bytes) {
    return vld1q_u8(bytes);
}
void store(std::uint8_t* bytes, Block block) {
    vst1q_u8(bytes, block);
}
Block splat(std::uint8_t byte) {
    return vdupq_n_u8(byte);
}
Block equal(Block a, Block b) {
    return vceqq_u8(a, b);
}
Block both(Block a, Block b) {
    return vandq_u8(a, b);
}
Block either(Block a, Block b) {
    return vorrq_u8(a, b);
}
Block flip(Block a, Block b) {
    return veorq_u8(a, b);
}
Block minus(Block a, Block b) {
    return vsubq_u8(a, b);
}
Block at_most(Block a, Block limit) {
    return vcleq_u8(a, limit);
}
bool any(Block mask) {
    return vmaxvq_u8(mask) != 0;
}
bool any_beyond_ascii(Block block) {
    return vmaxvq_u8(block) > last_ascii;
}
#endif

constexpr std::size_t block_size = sizeof(Block);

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

#endif

// The place of the first byte beyond ASCII from `at` on, or the end. ASCII is passed over
// a stretch at a time after one test: four vector blocks, or eight bytes where there are
// no vector instructions.
std::size_t next_beyond_ascii(std::span<const std::uint8_t> bytes, std::size_t at) {
#if defined(FENDIX_VECTORS)
    constexpr std::size_t stride = 4 * block_size;
    for (; bytes.size() - at >= stride; at += stride) {
        const std::uint8_t* const stretch = bytes.data() + at;
        const Block any_of_four =
            either(either(load(stretch), load(stretch + block_size)),
                   either(load(stretch + 2 * block_size), load(stretch + 3 * block_size)));
        if (any_beyond_ascii(any_of_four)) {
            break;
        }
    }
#else
    // The top bit of each of the eight bytes.
    constexpr std::uint64_t beyond_ascii_bits = 0x8080808080808080;
    for (; bytes.size() - at >= sizeof(std::uint64_t); at += sizeof(std::uint64_t)) {
        std::uint64_t stretch = 0;
        std::memcpy(&stretch, bytes.data() + at, sizeof stretch);
        if ((stretch & beyond_ascii_bits) != 0) {
            break;
        }
    }
#endif
    const auto rest = bytes.subspan(at);
    const auto found =
        std::find_if(rest.begin(), rest.end(), [](std::uint8_t byte) { return byte > last_ascii; });
    return at + static_cast<std::size_t>(found - rest.begin());
}

using Utf8State = Utf8Check::State;

// The bytes that open a sequence. After E0, ED, F0 and F4 the next byte comes from a
// narrower range, so that no character is spelt in more bytes than it needs, no
// surrogate half is spelt and nothing lies beyond U+10FFFF; C0, C1 and F5 to FF never
// open one.
struct Lead {
    std::uint8_t first;
    std::uint8_t last;
    Utf8State opens;
};

constexpr std::array<Lead, 8> utf8_leads{{
    {0xC2, 0xDF, Utf8State::OneDue},
    {0xE0, 0xE0, Utf8State::TwoDueAfterE0},
    {0xE1, 0xEC, Utf8State::TwoDue},
    {0xED, 0xED, Utf8State::TwoDueAfterED},
    {0xEE, 0xEF, Utf8State::TwoDue},
    {0xF0, 0xF0, Utf8State::ThreeDueAfterF0},
    {0xF1, 0xF3, Utf8State::ThreeDue},
    {0xF4, 0xF4, Utf8State::ThreeDueAfterF4},
}};

// The byte that each state inside a sequence takes, and the state that it leads to.
struct Continuation {
    Utf8State in;
    std::uint8_t lowest;
    std::uint8_t highest;
    Utf8State then;
};

constexpr std::array<Continuation, 7> utf8_continuations{{
    {Utf8State::OneDue, 0x80, 0xBF, Utf8State::Between},
    {Utf8State::TwoDue, 0x80, 0xBF, Utf8State::OneDue},
    {Utf8State::ThreeDue, 0x80, 0xBF, Utf8State::TwoDue},
    {Utf8State::TwoDueAfterE0, 0xA0, 0xBF, Utf8State::OneDue},
    {Utf8State::TwoDueAfterED, 0x80, 0x9F, Utf8State::OneDue},
    {Utf8State::ThreeDueAfterF0, 0x90, 0xBF, Utf8State::TwoDue},
    {Utf8State::ThreeDueAfterF4, 0x80, 0x8F, Utf8State::TwoDue},
}};

// As with the letters, the scan over the two tables is the check; the map only
// remembers it.
constexpr Utf8State scan_utf8_tables(Utf8State state, std::uint8_t byte) {
    if (state == Utf8State::Between) {
        if (byte <= last_ascii) {
            return Utf8State::Between;
        }
        for (const Lead& lead : utf8_leads) {
            if (byte >= lead.first && byte <= lead.last) {
                return lead.opens;
            }
        }
        return Utf8State::RuledOut;
    }
    for (const Continuation& continuation : utf8_continuations) {
        if (continuation.in == state) {
            return byte >= continuation.lowest && byte <= continuation.highest
                       ? continuation.then
                       : Utf8State::RuledOut;
        }
    }
    return Utf8State::RuledOut;
}

constexpr std::size_t utf8_state_count = static_cast<std::size_t>(Utf8State::RuledOut) + 1;

using Utf8StateMap = std::array<std::array<Utf8State, 256>, utf8_state_count>;

constexpr Utf8StateMap utf8_state_map() {
    Utf8StateMap map{};
    for (std::size_t state = 0; state < map.size(); ++state) {
        for (std::size_t value = 0; value < map[state].size(); ++value) {
            map[state][value] =
                scan_utf8_tables(static_cast<Utf8State>(state), static_cast<std::uint8_t>(value));
        }
    }
    return map;
}

constexpr Utf8StateMap utf8_next_state = utf8_state_map();

} // namespace

std::uint8_t translate_byte(std::uint8_t byte, Direction direction) {
    return scan_tables(byte, direction);
}

void translate_buffer(std::span<std::uint8_t> buffer, Direction direction) {
    translate_buffer_vectorised(buffer, direction);
}

void translate_buffer_by_table(std::span<std::uint8_t> buffer, Direction direction) {
    const ByteMap& map =
        direction == Direction::SevenBitToIbm ? seven_bit_to_ibm : ibm_to_seven_bit;
    for (std::uint8_t& byte : buffer) {
        byte = map[byte];
    }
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

void Utf8Check::feed(std::span<const std::uint8_t> bytes) {
    std::size_t at = 0;
    while (at < bytes.size() && state_ != State::RuledOut) {
        if (state_ == State::Between) {
            at = next_beyond_ascii(bytes, at);
            if (at == bytes.size()) {
                return;
            }
            beyond_ascii_ = true;
        }
        state_ = utf8_next_state[static_cast<std::size_t>(state_)][bytes[at]];
        ++at;
    }
}

std::string_view vector_instructions() {
#if defined(FENDIX_VECTORS)
    return instructions;
#else
    return "none";
#endif
}

std::string upper_case(std::string_view text) {
    std::string upper{text};
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return upper;
}

} // namespace fendix
