// The check that tells a UTF-8 text from the two encodings of the letters.
#include "letters.hpp"
#include "utf8.hpp"
#include "vector_blocks.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <limits>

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

using State = Utf8Check::State;
using utf8_detail::ByteRange;
using utf8_detail::Lead;
using utf8_detail::leads;
using utf8_detail::range_at;

// Where the check can stand inside a sequence: how many of its bytes are still due, and
// the range of the next one. Sequences that differ only in bytes already read leave the
// check in the same place.
struct Due {
    std::uint8_t count;
    ByteRange next;

    constexpr bool operator==(const Due&) const = default;
};

// Where the check stands once the first `taken` bytes of a sequence that `lead` opens are
// read.
constexpr Due due_after(const Lead& lead, std::uint8_t taken) {
    return {static_cast<std::uint8_t>(lead.length - taken), range_at(lead, taken)};
}

// Every place inside a sequence that the lead bytes lead to, each once. The room is more
// than the rules need; were it too little, at() would stop the build.
struct Dues {
    static constexpr std::size_t room = 16;
    std::array<Due, room> list{};
    std::size_t count = 0;

    [[nodiscard]] constexpr std::size_t index_of(const Due& due) const {
        return static_cast<std::size_t>(std::find(list.begin(), list.begin() + count, due) -
                                        list.begin());
    }
};

constexpr Dues every_due() {
    Dues dues;
    for (const Lead& lead : leads) {
        for (std::uint8_t taken = 1; taken < lead.length; ++taken) {
            const Due due = due_after(lead, taken);
            if (dues.index_of(due) == dues.count) {
                dues.list.at(dues.count++) = due;
            }
        }
    }
    return dues;
}

constexpr Dues reachable = every_due();

constexpr std::size_t state_count = Utf8Check::first_inside_sequence + reachable.count;
static_assert(state_count <= std::numeric_limits<State>::max());

constexpr State state_of(const Lead& lead, std::uint8_t taken) {
    if (taken == lead.length) {
        return Utf8Check::between_characters;
    }
    return static_cast<State>(Utf8Check::first_inside_sequence +
                              reachable.index_of(due_after(lead, taken)));
}

using StateMap = std::array<std::array<State, 256>, state_count>;

// The state after each byte in each state, made from utf8.hpp's lead bytes, so that the
// check and the decoder take the same bytes for UTF-8. A byte that no rule takes rules the
// file out. Beyond the second byte the next range is the same after every lead, so each
// place's row is one whichever lead wrote it.
constexpr StateMap utf8_state_map() {
    StateMap map{};
    for (auto& row : map) {
        row.fill(Utf8Check::ruled_out_for_good);
    }
    for (std::size_t first = 0; first < leads.size(); ++first) {
        const Lead& lead = leads[first];
        if (lead.length == 0) {
            continue;
        }
        map[Utf8Check::between_characters][first] = state_of(lead, 1);
        for (std::uint8_t taken = 1; taken < lead.length; ++taken) {
            const ByteRange next = range_at(lead, taken);
            for (unsigned byte = next.lowest; byte <= next.highest; ++byte) {
                map[state_of(lead, taken)][byte] = state_of(lead, taken + 1);
            }
        }
    }
    return map;
}

constexpr StateMap utf8_next_state = utf8_state_map();

} // namespace

void Utf8Check::feed(std::span<const std::uint8_t> bytes) {
    std::size_t at = 0;
    while (at < bytes.size() && state_ != ruled_out_for_good) {
        if (state_ == between_characters) {
            at = next_beyond_ascii(bytes, at);
            if (at == bytes.size()) {
                return;
            }
            beyond_ascii_ = true;
        }
        state_ = utf8_next_state[state_][bytes[at]];
        ++at;
    }
}

} // namespace fendix
