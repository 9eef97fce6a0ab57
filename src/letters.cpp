/*
 * Translates the seven letters byte for byte, swapping each source letter for the target letter at
 * the same index. Compile-time maps hold the result of that scan for all 256 byte values, so a
 * buffer costs one lookup per byte.
 */
#include "letters.hpp"

#include <cstddef>

namespace fendix {

namespace {

// The scan over the source table is the translation; the maps only remember it.
constexpr std::uint8_t scan_tables(std::uint8_t byte, Direction direction) {
    const auto [source, target] = tables_of(direction);
    for (std::size_t i = 0; i < source.size(); ++i) {
        if (source[i] == byte) {
            // SevenBitToIbm finds 0x7B at index 0 and gives 0x84.
            return target[i];
        }
    }
    // A byte that is no source letter passes unchanged, which keeps the rest of a text intact.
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

constexpr const ByteMap& map_of(Direction direction) {
    switch (direction) {
    case Direction::SevenBitToIbm:
        return seven_bit_to_ibm;
    case Direction::IbmToSevenBit:
        break;
    }
    return ibm_to_seven_bit;
}

} // namespace

std::uint8_t translate_byte(std::uint8_t byte, Direction direction) {
    return scan_tables(byte, direction);
}

void translate_buffer_by_table(std::span<std::uint8_t> buffer, Direction direction) {
    const ByteMap& map = map_of(direction);
    for (std::uint8_t& byte : buffer) {
        byte = map[byte];
    }
}

} // namespace fendix
