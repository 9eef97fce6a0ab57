#include "transcode.hpp"

#include "utf8.hpp"
#include "vector_blocks.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace fendix {

namespace {

constexpr std::uint8_t line_feed = '\n';
constexpr std::uint8_t first_beyond_ascii = 0x80;
// What the stretches of plain bytes may write past their end, a block at a time, beside
// the most that a source byte becomes.
constexpr std::size_t room_beyond = 32;

// The bytes that cannot pass as they stand: those beyond ASCII, and for 7-bit German the
// seven letters as well.
enum class Plain : std::uint8_t { Ascii, AsciiButLetters };

using ByteSet = std::array<bool, 256>;

constexpr ByteSet stops_of(Plain plain) {
    ByteSet stops{};
    for (std::size_t byte = first_beyond_ascii; byte < stops.size(); ++byte) {
        stops[byte] = true;
    }
    if (plain == Plain::AsciiButLetters) {
        for (const std::uint8_t letter : seven_bit_letters) {
            stops[letter] = true;
        }
    }
    return stops;
}

constexpr ByteSet ascii_stops = stops_of(Plain::Ascii);
constexpr ByteSet seven_bit_stops = stops_of(Plain::AsciiButLetters);

using Utf8Map = std::array<Utf8Bytes, 256>;

constexpr Utf8Map ibm_utf8_map() {
    Utf8Map map{};
    for (std::size_t byte = 0; byte < map.size(); ++byte) {
        map[byte] = encode_utf8(cp437_characters[byte]);
    }
    return map;
}

constexpr Utf8Map ibm_utf8 = ibm_utf8_map();

// Bytes beyond ASCII are refused before they are looked up.
constexpr Utf8Map seven_bit_utf8_map() {
    Utf8Map map{};
    for (std::size_t byte = 0; byte < first_beyond_ascii; ++byte) {
        map[byte] = encode_utf8(static_cast<char32_t>(byte));
    }
    for (std::size_t letter = 0; letter < seven_bit_letters.size(); ++letter) {
        map[seven_bit_letters[letter]] = encode_utf8(letter_characters[letter]);
    }
    return map;
}

constexpr Utf8Map seven_bit_utf8 = seven_bit_utf8_map();

// A stretch of plain bytes, and the line feeds in it.
struct Passed {
    std::size_t count = 0;
    std::uint64_t line_feeds = 0;
    // Just after the last line feed, when there is one.
    std::size_t line_start = 0;
};

#if defined(FENDIX_VECTORS)
// A block holds a line feed or two at most, as a rule: clearing them one by one is cheaper
// than a population count, which x86-64 has as an instruction only on newer processors.
std::uint64_t line_feeds_in(std::uint64_t bits) {
    std::uint64_t count = 0;
    for (; bits != 0; bits &= bits - 1) {
        ++count;
    }
    return count / vectors::bits_per_byte;
}
#endif

// Copies the bytes from the front of `bytes` to `out` up to the first that `stops` holds.
// With vector instructions a block at a time; a block is stored whole, so `out` must have
// room for one beyond the stretch.
Passed pass_plain(std::span<const std::uint8_t> bytes, std::uint8_t* out, Plain plain,
                  const ByteSet& stops) {
    Passed passed;
#if defined(FENDIX_VECTORS)
    using namespace vectors;
    const Block line_feeds = splat(line_feed);
    // { | } and [ \ ] differ only in bit 0x20: folded together they are the run 0x7B to
    // 0x7E, which only ^ joins; such a byte is passed over after the exact test.
    const Block fold = splat(0x20);
    const Block lowest_letter = splat(0x7B);
    const Block letter_span = splat(3);
    while (bytes.size() - passed.count >= block_size) {
        const Block block = load(bytes.data() + passed.count);
        store(out + passed.count, block);
        Block stopping = beyond_ascii(block);
        if (plain == Plain::AsciiButLetters) {
            stopping =
                either(stopping, at_most(minus(either(block, fold), lowest_letter), letter_span));
        }
        const std::uint64_t stop_bits = bits_of(stopping);
        std::uint64_t line_feed_bits = bits_of(equal(block, line_feeds));
        std::size_t plain_count = block_size;
        if (stop_bits != 0) {
            plain_count = static_cast<std::size_t>(std::countr_zero(stop_bits)) / bits_per_byte;
            line_feed_bits &= (std::uint64_t{1} << (plain_count * bits_per_byte)) - 1;
        }
        if (line_feed_bits != 0) {
            passed.line_feeds += line_feeds_in(line_feed_bits);
            const auto last_bit = static_cast<std::size_t>(63 - std::countl_zero(line_feed_bits));
            passed.line_start = passed.count + last_bit / bits_per_byte + 1;
        }
        passed.count += plain_count;
        if (stop_bits != 0) {
            if (stops[bytes[passed.count]]) {
                return passed;
            }
            ++passed.count;
        }
    }
#else
    static_cast<void>(plain);
#endif
    for (; passed.count < bytes.size(); ++passed.count) {
        const std::uint8_t byte = bytes[passed.count];
        if (stops[byte]) {
            break;
        }
        out[passed.count] = byte;
        if (byte == line_feed) {
            ++passed.line_feeds;
            passed.line_start = passed.count + 1;
        }
    }
    return passed;
}

} // namespace

std::uint8_t* OutputBuffer::room_for(std::size_t count) {
    if (capacity_ - size_ < count) {
        const std::size_t capacity = std::max(size_ + count, 2 * capacity_);
        auto storage = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
        if (size_ > 0) {
            std::memcpy(storage.get(), storage_.get(), size_);
        }
        storage_ = std::move(storage);
        capacity_ = capacity;
    }
    return storage_.get() + size_;
}

Transcoder::Transcoder(Encoding from, Encoding to) : from_(from), to_(to) {}

std::size_t Transcoder::growth(Encoding from, Encoding to) {
    if (to != Encoding::Utf8) {
        return 1;
    }
    constexpr auto longest = [](const Utf8Map& map) {
        return std::max_element(map.begin(), map.end(),
                                [](const auto& a, const auto& b) { return a.length < b.length; })
            ->length;
    };
    return from == Encoding::Ibm ? longest(ibm_utf8) : longest(seven_bit_utf8);
}

void Transcoder::feed(std::span<const std::uint8_t> bytes, OutputBuffer& out) {
    if (refused_for_good()) {
        return;
    }
    if (from_ != Encoding::Utf8) {
        utf8_.feed(bytes);
    }
    // Only whether the file is UTF-8 text can change the reason now.
    if (refused_) {
        for_good_ = utf8_.ruled_out();
        offset_ += bytes.size();
        return;
    }
    std::uint8_t* const room = out.room_for(growth(from_, to_) * bytes.size() + room_beyond);
    std::size_t written = bytes.size();
    if (to_ == Encoding::Utf8) {
        written = to_utf8(bytes, room);
    } else if (from_ == Encoding::Utf8) {
        written = from_utf8(bytes, room);
    } else {
        feed_same_length(bytes, room);
    }
    offset_ += bytes.size();
    if (!refused_) {
        out.keep(written);
    }
}

void Transcoder::finish() {
    if (from_ == Encoding::Utf8) {
        if (carried_count_ > 0 && !refused_) {
            refuse(Refusal::NotUtf8, offset_ - carried_count_, true);
        }
    } else if (utf8_.is_utf8_text() && first_beyond_ascii_) {
        refused_ = Refused{Refusal::Utf8Text, *first_beyond_ascii_};
    }
    for_good_ = true;
}

std::optional<Refused> Transcoder::refusal() const {
    return refused_;
}

// A UTF-8 text is the only refusal here, and its place is that of its first byte beyond
// ASCII, so the lines are counted up to there only.
void Transcoder::feed_same_length(std::span<const std::uint8_t> bytes, std::uint8_t* out) {
    std::size_t copied = 0;
    if (!first_beyond_ascii_) {
        const Passed passed = pass_plain(bytes, out, Plain::Ascii, ascii_stops);
        if (passed.line_feeds > 0) {
            line_ += passed.line_feeds;
            line_start_ = offset_ + passed.line_start;
        }
        copied = passed.count;
        if (copied < bytes.size()) {
            first_beyond_ascii_ = place_of(offset_ + copied);
        }
    }
    std::memcpy(out + copied, bytes.data() + copied, bytes.size() - copied);
    translate_buffer({out, bytes.size()}, from_ == Encoding::SevenBit ? Direction::SevenBitToIbm
                                                                      : Direction::IbmToSevenBit);
}

std::size_t Transcoder::to_utf8(std::span<const std::uint8_t> bytes, std::uint8_t* const out) {
    const bool seven_bit = from_ == Encoding::SevenBit;
    const Utf8Map& characters = seven_bit ? seven_bit_utf8 : ibm_utf8;
    const ByteSet& stops = seven_bit ? seven_bit_stops : ascii_stops;
    const Plain plain = seven_bit ? Plain::AsciiButLetters : Plain::Ascii;
    std::uint8_t* written = out;
    for (std::size_t at = 0; at < bytes.size();) {
        const Passed passed = pass_plain(bytes.subspan(at), written, plain, stops);
        if (passed.line_feeds > 0) {
            line_ += passed.line_feeds;
            line_start_ = offset_ + at + passed.line_start;
        }
        at += passed.count;
        written += passed.count;
        for (; at < bytes.size() && stops[bytes[at]]; ++at) {
            const std::uint8_t byte = bytes[at];
            if (byte >= first_beyond_ascii && !first_beyond_ascii_) {
                first_beyond_ascii_ = place_of(offset_ + at);
                if (seven_bit) {
                    refuse(Refusal::NotSevenBit, offset_ + at, utf8_.ruled_out());
                    return 0;
                }
            }
            const Utf8Bytes& character = characters[byte];
            std::memcpy(written, character.bytes.data(), character.bytes.size());
            written += character.length;
        }
    }
    return static_cast<std::size_t>(written - out);
}

std::size_t Transcoder::from_utf8(std::span<const std::uint8_t> bytes, std::uint8_t* const out) {
    std::uint8_t* written = out;
    std::size_t at = 0;
    if (carried_count_ > 0) {
        at = finish_carried(bytes, written);
        if (refused_ || carried_count_ > 0) {
            return static_cast<std::size_t>(written - out);
        }
    }
    while (at < bytes.size()) {
        const Passed passed = pass_plain(bytes.subspan(at), written, Plain::Ascii, ascii_stops);
        if (passed.line_feeds > 0) {
            line_ += passed.line_feeds;
            line_start_ = offset_ + at + passed.line_start;
            extra_bytes_ = 0;
        }
        at += passed.count;
        written += passed.count;
        while (at < bytes.size() && bytes[at] >= first_beyond_ascii) {
            const Utf8Piece piece = decode_utf8(bytes.subspan(at));
            if (piece.status == Utf8Status::Cut) {
                carried_count_ = static_cast<std::uint8_t>(bytes.size() - at);
                std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end(),
                          carried_.begin());
                return static_cast<std::size_t>(written - out);
            }
            if (piece.status == Utf8Status::Invalid) {
                refuse(Refusal::NotUtf8, offset_ + at, true);
                return 0;
            }
            if (!put_character(piece.character, piece.length, offset_ + at, written)) {
                return 0;
            }
            at += piece.length;
        }
    }
    return static_cast<std::size_t>(written - out);
}

// The sequence that the previous bytes ended inside, completed from the front of these;
// returns how many of them it took.
std::size_t Transcoder::finish_carried(std::span<const std::uint8_t> bytes, std::uint8_t*& out) {
    std::array<std::uint8_t, 4> joined = carried_;
    const std::size_t taken = std::min(joined.size() - carried_count_, bytes.size());
    std::copy_n(bytes.begin(), taken, joined.begin() + carried_count_);
    const std::uint64_t lead = offset_ - carried_count_;
    const Utf8Piece piece = decode_utf8(std::span(joined).first(carried_count_ + taken));
    if (piece.status == Utf8Status::Cut) {
        carried_ = joined;
        carried_count_ = static_cast<std::uint8_t>(carried_count_ + taken);
        return taken;
    }
    if (piece.status == Utf8Status::Invalid) {
        refuse(Refusal::NotUtf8, lead, true);
        return taken;
    }
    const std::size_t used = piece.length - carried_count_;
    carried_count_ = 0;
    static_cast<void>(put_character(piece.character, piece.length, lead, out));
    return used;
}

bool Transcoder::put_character(char32_t character, std::uint8_t length, std::uint64_t offset,
                               std::uint8_t*& out) {
    if (offset == 0 && character == byte_order_mark) {
        extra_bytes_ += length;
        return true;
    }
    const std::optional<std::uint8_t> byte =
        to_ == Encoding::Ibm ? ibm_byte_of(character) : seven_bit_byte_of(character);
    if (!byte) {
        refuse(Refusal::NotInTarget, offset, true);
        return false;
    }
    *out++ = *byte;
    extra_bytes_ += length - 1U;
    return true;
}

void Transcoder::refuse(Refusal reason, std::uint64_t offset, bool for_good) {
    refused_ = Refused{reason, place_of(offset)};
    for_good_ = for_good;
}

Place Transcoder::place_of(std::uint64_t offset) const {
    return {line_, offset - line_start_ - extra_bytes_ + 1};
}

} // namespace fendix
