// The check that tells a UTF-8 text from the two encodings of the letters.
#include "letters.hpp"
#include "vector_blocks.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

namespace fendix {

namespace {

using namespace vectors;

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

} // namespace fendix
