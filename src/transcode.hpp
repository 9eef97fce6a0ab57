// The conversion of a file's bytes from one of the three encodings into another, buffer by
// buffer, into an output that may be longer or shorter than what went in; or the reason,
// and the place, for which the file is refused. Pure: it asks nothing of the system.
#pragma once

#include "encodings.hpp"
#include "letters.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace fendix {

enum class Refusal : std::uint8_t {
    // A byte beyond ASCII in what should be 7-bit German.
    NotSevenBit,
    // A UTF-8 text, which converting would break apart or encode a second time.
    Utf8Text,
    // A character that the target encoding lacks.
    NotInTarget,
    // Bytes that are not UTF-8 where UTF-8 is read.
    NotUtf8,
};

// Where in the file: its lines counted from 1, each ended by a line feed, and the
// characters of the line counted from 1 (in UTF-8, a character of several bytes counts once,
// and a byte-order mark at the start of the file not at all).
struct Place {
    std::uint64_t line = 1;
    std::uint64_t column = 1;
    bool operator==(const Place&) const = default;
};

struct Refused {
    Refusal reason;
    Place place;
    bool operator==(const Refused&) const = default;
};

// Bytes that grow at the end as they are written. Its storage is kept from one buffer to the
// next, and is never cleared before it is written over.
class OutputBuffer {
public:
    // Makes room for `count` bytes beyond those held, and returns where they begin.
    std::uint8_t* room_for(std::size_t count);
    // The first `count` bytes of that room are now held.
    void keep(std::size_t count) { size_ += count; }
    void clear() { size_ = 0; }
    [[nodiscard]] std::span<const std::uint8_t> bytes() const { return {storage_.get(), size_}; }

private:
    std::unique_ptr<std::uint8_t[]> storage_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

// Converts one file from `from` into `to`, which must differ. From 7-bit German the seven
// letters, and from code page 437 every byte, become their characters, and a file that is a
// UTF-8 text already is refused; into 7-bit German the seven letters become { | } [ \ ] ~.
// Between 7-bit German and code page 437 only the seven letters change, as translate_buffer
// has them, and every other byte passes; elsewhere every byte that is not its encoding's,
// every character that the target lacks, and a sequence that the file ends inside refuse
// the file. A byte-order mark that begins a UTF-8 file is dropped. Nothing is converted
// into UTF-8 but the characters of the source, so no byte-order mark is written, and line
// ends and 0x1A pass as every other control byte does.
class Transcoder {
public:
    Transcoder(Encoding from, Encoding to);

    // The next bytes of the file, converted at the end of `out`; a sequence may go on into
    // the next bytes. Once the file is refused, nothing more is written.
    void feed(std::span<const std::uint8_t> bytes, OutputBuffer& out);
    // The end of the file.
    void finish();

    // Why the file is refused, and where; a UTF-8 text is known as one only at the end.
    [[nodiscard]] std::optional<Refused> refusal() const;
    // Whether the file is refused whatever bytes may follow, so that they need not be read.
    [[nodiscard]] bool refused_for_good() const { return refused_ && for_good_; }

    // The most bytes that one byte of the source may become.
    [[nodiscard]] static std::size_t growth(Encoding from, Encoding to);

private:
    void feed_same_length(std::span<const std::uint8_t> bytes, std::uint8_t* out);
    std::size_t to_utf8(std::span<const std::uint8_t> bytes, std::uint8_t* out);
    std::size_t from_utf8(std::span<const std::uint8_t> bytes, std::uint8_t* out);
    std::size_t finish_carried(std::span<const std::uint8_t> bytes, std::uint8_t*& out);
    // Converts one character of UTF-8, already decoded, that begins at `offset`.
    bool put_character(char32_t character, std::uint8_t length, std::uint64_t offset,
                       std::uint8_t*& out);
    void refuse(Refusal reason, std::uint64_t offset, bool for_good);
    [[nodiscard]] Place place_of(std::uint64_t offset) const;

    Encoding from_;
    Encoding to_;
    // How far the file has been fed.
    std::uint64_t offset_ = 0;
    // The line so far: its number, where it begins, and how many bytes since then were the
    // second or later bytes of a character.
    std::uint64_t line_ = 1;
    std::uint64_t line_start_ = 0;
    std::uint64_t extra_bytes_ = 0;
    // Read from 7-bit German or code page 437: the check whether the file is UTF-8 text,
    // and where its first byte beyond ASCII stands.
    Utf8Check utf8_;
    std::optional<Place> first_beyond_ascii_;
    // Read from UTF-8: the start of a sequence that the previous bytes ended inside.
    std::array<std::uint8_t, 4> carried_{};
    std::uint8_t carried_count_ = 0;
    std::optional<Refused> refused_;
    bool for_good_ = false;
};

} // namespace fendix
