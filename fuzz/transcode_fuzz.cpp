// Checks the Transcoder, fed in pieces, against a plain conversion of the whole input one
// character at a time, for every pair of encodings: the same bytes, or the same refusal at
// the same place; and that what was converted comes back. The first input byte sets the
// pair and the size of the pieces; the rest is the file.

#include "encodings.hpp"
#include "letters.hpp"
#include "transcode.hpp"
#include "utf8.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace {

using fendix::Encoding;
using fendix::Refusal;
using fendix::Refused;
using Bytes = std::vector<std::uint8_t>;

// The first input byte modulo six picks the entry, so reordering or adding pairs changes what
// every saved fuzz input tests.
constexpr std::array<std::pair<Encoding, Encoding>, 6> pairs{{
    {Encoding::SevenBit, Encoding::Ibm},
    {Encoding::Ibm, Encoding::SevenBit},
    {Encoding::SevenBit, Encoding::Utf8},
    {Encoding::Ibm, Encoding::Utf8},
    {Encoding::Utf8, Encoding::Ibm},
    {Encoding::Utf8, Encoding::SevenBit},
}};

// What either conversion ends in. A refusal goes with empty bytes on both sides, so equality never
// depends on how much had been written before the refusal, only on its reason and place.
struct Result {
    Bytes bytes;
    std::optional<Refused> refusal;
    bool operator==(const Result&) const = default;
};

// The abort is what makes the fuzzer report the input as a failure, so this must not return.
[[noreturn]] void fail(const char* what, std::pair<Encoding, Encoding> pair, std::size_t piece) {
    std::fprintf(stderr, "%s (from %d to %d, pieces of %zu)\n", what, static_cast<int>(pair.first),
                 static_cast<int>(pair.second), piece);
    std::abort();
}

// Runs the Transcoder over the input in slices of `piece` bytes, the last one possibly shorter.
// `piece` must be above zero, or the loop would never advance. Empty input feeds nothing and goes
// straight to finish().
Result transcoded(std::pair<Encoding, Encoding> pair, std::span<const std::uint8_t> input,
                  std::size_t piece) {
    fendix::Transcoder transcoder(pair.first, pair.second);
    fendix::OutputBuffer out;
    for (std::size_t at = 0; at < input.size(); at += piece) {
        // A copy of its own, so that a read past the piece is caught.
        const Bytes part(input.begin() + static_cast<std::ptrdiff_t>(at),
                         input.begin() +
                             static_cast<std::ptrdiff_t>(std::min(at + piece, input.size())));
        transcoder.feed(part, out);
        if (transcoder.refused_for_good()) {
            break;
        }
    }
    // Called before the refusal is read, since some refusals depend on where the input ends, such
    // as a UTF-8 sequence cut off by it.
    transcoder.finish();
    if (transcoder.refusal()) {
        return {{}, transcoder.refusal()};
    }
    return {{out.bytes().begin(), out.bytes().end()}, std::nullopt};
}

bool is_continuation(std::uint8_t byte) {
    return byte >= 0x80 && byte <= 0xBF;
}

bool begins_with_byte_order_mark(std::span<const std::uint8_t> input) {
    return input.size() >= 3 && input[0] == 0xEF && input[1] == 0xBB && input[2] == 0xBF;
}

// Lines by their line feeds; columns by characters, which in UTF-8 are the bytes that do
// not continue one, without a byte-order mark at the start.
fendix::Place place_of(std::span<const std::uint8_t> input, std::size_t at, bool utf8) {
    // Counting adds to whatever line and column a fresh Place starts with. The byte at `at` itself
    // is not counted.
    fendix::Place place;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < at; ++i) {
        if (input[i] == '\n') {
            ++place.line;
            line_start = i + 1;
        }
    }
    for (std::size_t i = line_start; i < at; ++i) {
        place.column += utf8 && is_continuation(input[i]) ? 0 : 1;
    }
    // The mark's EF was counted as one column and its BB and BF as none, so one is taken off. With
    // EF BB BF 61 before `at`, the loop adds 2 and 1 remains. On later lines the mark was never
    // counted.
    if (utf8 && line_start == 0 && at >= 3 && begins_with_byte_order_mark(input)) {
        --place.column;
    }
    return place;
}

Result refused(Refusal reason, std::span<const std::uint8_t> input, std::size_t at, bool utf8) {
    return {{}, Refused{reason, place_of(input, at, utf8)}};
}

// Stops at the first character that fails, so whichever of the two refusals comes earlier in the
// input is the one reported.
Result plainly_from_utf8(std::span<const std::uint8_t> input, Encoding to) {
    Result result;
    std::size_t at = begins_with_byte_order_mark(input) ? 3 : 0;
    while (at < input.size()) {
        const fendix::Utf8Piece piece = fendix::decode_utf8(input.subspan(at));
        // The whole rest of the input is in view here, so a sequence cut short by the end is
        // refused just like a malformed one, at its first byte.
        if (piece.status != fendix::Utf8Status::Character) {
            return refused(Refusal::NotUtf8, input, at, true);
        }
        // ASCII passes unchanged to either target, even { or [, which then stand for letters in
        // 7-bit German.
        if (piece.character <= fendix::last_ascii_character) {
            result.bytes.push_back(static_cast<std::uint8_t>(piece.character));
        } else {
            const auto byte = to == Encoding::Ibm ? fendix::ibm_byte_of(piece.character)
                                                  : fendix::seven_bit_byte_of(piece.character);
            if (!byte) {
                return refused(Refusal::NotInTarget, input, at, true);
            }
            result.bytes.push_back(*byte);
        }
        at += piece.length;
    }
    return result;
}

// The order of the checks decides the reason. C3 A4 given as 7-bit is refused as Utf8Text,
// although its high bytes would also make it NotSevenBit when the target is UTF-8.
Result plainly(std::pair<Encoding, Encoding> pair, std::span<const std::uint8_t> input) {
    const auto [from, to] = pair;
    if (from == Encoding::Utf8) {
        return plainly_from_utf8(input, to);
    }
    const auto high =
        std::find_if(input.begin(), input.end(), [](std::uint8_t b) { return b > 0x7F; });
    // Equals the input's size when there is no high byte. Text that is UTF-8 beyond ASCII has one,
    // so the refusal below points at a real byte.
    const auto first_high = static_cast<std::size_t>(high - input.begin());
    fendix::Utf8Check check;
    check.feed(input);
    if (check.is_utf8_text()) {
        return refused(Refusal::Utf8Text, input, first_high, false);
    }
    Result result;
    // Between the two single-byte encodings each byte gives one byte, and high bytes in 7-bit
    // input are not refused.
    if (to != Encoding::Utf8) {
        result.bytes.assign(input.begin(), input.end());
        for (std::uint8_t& byte : result.bytes) {
            byte = fendix::translate_byte(byte, from == Encoding::SevenBit
                                                    ? fendix::Direction::SevenBitToIbm
                                                    : fendix::Direction::IbmToSevenBit);
        }
        return result;
    }
    if (from == Encoding::SevenBit && high != input.end()) {
        return refused(Refusal::NotSevenBit, input, first_high, false);
    }
    for (const std::uint8_t byte : input) {
        char32_t character = fendix::cp437_characters[byte];
        if (from == Encoding::SevenBit) {
            character = byte;
            // The two arrays run in parallel: the letter's index in one finds its character in the
            // other. So 7B becomes U+00E4, written as C3 A4.
            for (std::size_t i = 0; i < fendix::seven_bit_letters.size(); ++i) {
                if (fendix::seven_bit_letters[i] == byte) {
                    character = fendix::letter_characters[i];
                }
            }
        }
        const fendix::Utf8Bytes encoded = fendix::encode_utf8(character);
        result.bytes.insert(result.bytes.end(), encoded.bytes.begin(),
                            encoded.bytes.begin() + encoded.length);
    }
    return result;
}

} // namespace

// The whole-input run comes before the run in pieces, so a failure only in the second points at
// state carried between feeds.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const auto pair = pairs[data[0] % pairs.size()];
    // Pieces run from 1 to 43 bytes. A first byte of 20 gives pair 2, 7-bit to UTF-8, in pieces of
    // 4.
    const std::size_t piece = data[0] / pairs.size() + 1;
    const std::span<const std::uint8_t> input{data + 1, size - 1};
    const Result expected = plainly(pair, input);
    // One more than the size feeds everything at once and still is not zero for empty input.
    if (transcoded(pair, input, input.size() + 1) != expected) {
        fail("whole, differs from the plain conversion", pair, input.size() + 1);
    }
    if (transcoded(pair, input, piece) != expected) {
        fail("in pieces, differs from the plain conversion", pair, piece);
    }
    // Into UTF-8 and back gives every byte back; from UTF-8 and back every byte but a
    // byte-order mark at the start, unless what came out reads as UTF-8 text itself, or
    // the UTF-8 held { | } [ \ ] ~, which 7-bit German cannot tell from the letters.
    if (!expected.refusal && pair.first != Encoding::Utf8 && pair.second == Encoding::Utf8) {
        const Result back = transcoded({Encoding::Utf8, pair.first}, expected.bytes, piece);
        if (back.refusal || !std::ranges::equal(back.bytes, input)) {
            fail("does not come back from UTF-8", pair, piece);
        }
    }
    // Searching raw bytes is enough, because in UTF-8 a byte below 80 is always a character of its
    // own. Such a { would go to 7B and come back as C3 A4.
    const bool holds_seven_bit_letters = std::ranges::any_of(input, [](std::uint8_t byte) {
        return std::ranges::find(fendix::seven_bit_letters, byte) !=
               fendix::seven_bit_letters.end();
    });
    if (!expected.refusal && pair.first == Encoding::Utf8 &&
        !(pair.second == Encoding::SevenBit && holds_seven_bit_letters)) {
        const Result back = transcoded({pair.second, Encoding::Utf8}, expected.bytes, piece);
        const auto without_mark = input.subspan(begins_with_byte_order_mark(input) ? 3 : 0);
        // Only this one refusal is excused. The characters U+251C and U+00F1 become C3 A4 in code
        // page 437, which reads as UTF-8 text, so the way back is refused.
        if (!(back.refusal && back.refusal->reason == Refusal::Utf8Text) &&
            (back.refusal || !std::ranges::equal(back.bytes, without_mark))) {
            fail("does not come back into UTF-8", pair, piece);
        }
    }
    return 0;
}
