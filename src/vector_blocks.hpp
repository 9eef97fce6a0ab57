// The few vector operations that the translations and the UTF-8 check need, each named for
// what it does to the sixteen bytes of a block, on the processors that have them: SSE2 on
// x86-64, NEON on 64-bit Arm. FENDIX_VECTORS is defined where they exist; elsewhere this
// holds nothing but what ASCII is. Loads and stores are unaligned.
#pragma once

#include "utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#define FENDIX_VECTORS 1
#elif defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#define FENDIX_VECTORS 1
#endif

namespace fendix::vectors {

inline constexpr auto last_ascii = static_cast<std::uint8_t>(last_ascii_character);

#if defined(__SSE2__)
using Block = __m128i;
inline constexpr std::string_view instructions = "SSE2";
inline Block load(const std::uint8_t* bytes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}
inline void store(std::uint8_t* bytes, Block block) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), block);
}
inline Block splat(std::uint8_t byte) {
    return _mm_set1_epi8(static_cast<char>(byte));
}
inline Block equal(Block a, Block b) {
    return _mm_cmpeq_epi8(a, b);
}
inline Block both(Block a, Block b) {
    return _mm_and_si128(a, b);
}
inline Block either(Block a, Block b) {
    return _mm_or_si128(a, b);
}
inline Block flip(Block a, Block b) {
    return _mm_xor_si128(a, b);
}
inline Block minus(Block a, Block b) {
    return _mm_sub_epi8(a, b);
}
inline Block at_most(Block a, Block limit) {
    return _mm_cmpeq_epi8(_mm_max_epu8(a, limit), limit);
}
inline bool any(Block mask) {
    return _mm_movemask_epi8(mask) != 0;
}
// The mask test takes the top bit of each byte, which is the one beyond ASCII.
inline bool any_beyond_ascii(Block block) {
    return any(block);
}
inline Block beyond_ascii(Block block) {
    return _mm_cmplt_epi8(block, _mm_setzero_si128());
}
// A mask's bytes as bits, the first byte's lowest, bits_per_byte of them each.
inline constexpr int bits_per_byte = 1;
inline std::uint64_t bits_of(Block mask) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(mask));
}
#elif defined(FENDIX_VECTORS)
using Block = uint8x16_t;
inline constexpr std::string_view instructions = "NEON";
inline Block load(const std::uint8_t* bytes) {
    return vld1q_u8(bytes);
}
inline void store(std::uint8_t* bytes, Block block) {
    vst1q_u8(bytes, block);
}
inline Block splat(std::uint8_t byte) {
    return vdupq_n_u8(byte);
}
inline Block equal(Block a, Block b) {
    return vceqq_u8(a, b);
}
inline Block both(Block a, Block b) {
    return vandq_u8(a, b);
}
inline Block either(Block a, Block b) {
    return vorrq_u8(a, b);
}
inline Block flip(Block a, Block b) {
    return veorq_u8(a, b);
}
inline Block minus(Block a, Block b) {
    return vsubq_u8(a, b);
}
inline Block at_most(Block a, Block limit) {
    return vcleq_u8(a, limit);
}
inline bool any(Block mask) {
    return vmaxvq_u8(mask) != 0;
}
inline bool any_beyond_ascii(Block block) {
    return vmaxvq_u8(block) > last_ascii;
}
inline Block beyond_ascii(Block block) {
    return vcgtq_u8(block, vdupq_n_u8(last_ascii));
}
// Narrowing each 16-bit lane by four keeps four bits of each byte.
inline constexpr int bits_per_byte = 4;
inline std::uint64_t bits_of(Block mask) {
    return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(mask), 4)), 0);
}
#else
inline constexpr std::string_view instructions = "none";
#endif

#if defined(FENDIX_VECTORS)
inline constexpr std::size_t block_size = sizeof(Block);
#endif

} // namespace fendix::vectors
