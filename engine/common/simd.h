// Small integer and float vectors (GCC/Clang vector extensions) and the narrowing the targets do best.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

// A function compiled twice natively, once for AVX2 and once for the baseline, picked at load time.
// Without FMA in the clone, floating-point results are the same in both.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VELUMO_WIDE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VELUMO_WIDE_CLONES
#endif
// For lambdas inside such a function: kept in it, so that they are compiled for each clone's target.
#if defined(__GNUC__)
#define VELUMO_INLINE __attribute__((always_inline))
#else
#define VELUMO_INLINE
#endif

namespace velumo::simd {

using Int32x4 = int32_t __attribute__((vector_size(16)));
using Uint32x4 = uint32_t __attribute__((vector_size(16)));
using Int32x8 = int32_t __attribute__((vector_size(32)));
using Int64x4 = int64_t __attribute__((vector_size(32)));
using Float32x4 = float __attribute__((vector_size(16)));
using Float32x8 = float __attribute__((vector_size(32)));
using Uint16x4 = uint16_t __attribute__((vector_size(8)));
using Int16x4 = int16_t __attribute__((vector_size(8)));
using Int16x8 = int16_t __attribute__((vector_size(16)));
using Uint16x8 = uint16_t __attribute__((vector_size(16)));
using Uint8x4 = uint8_t __attribute__((vector_size(4)));
using Uint8x8 = uint8_t __attribute__((vector_size(8)));
using Uint8x16 = uint8_t __attribute__((vector_size(16)));

// Sixteen lanes of 0..255, given in four vectors, as bytes in order (lanes outside 0..255 saturate).
inline void narrowStore16(Int32x4 a, Int32x4 b, Int32x4 c, Int32x4 d, uint8_t* out) {
#if defined(__SSE2__)
    const __m128i lo = _mm_packs_epi32((__m128i)a, (__m128i)b), hi = _mm_packs_epi32((__m128i)c, (__m128i)d);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(lo, hi));
#elif defined(__wasm_simd128__)
    const v128_t lo = wasm_i16x8_narrow_i32x4((v128_t)a, (v128_t)b),
                 hi = wasm_i16x8_narrow_i32x4((v128_t)c, (v128_t)d);
    wasm_v128_store(out, wasm_u8x16_narrow_i16x8(lo, hi));
#else
    const Int32x4 v[4] = {a, b, c, d};
    for (int k = 0; k < 16; ++k) {
        const int32_t x = v[k / 4][k % 4];
        out[k] = static_cast<uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x);
    }
#endif
}

// Four lanes of 0..255 as four bytes in order (lanes outside 0..255 saturate).
inline void narrowStore4(Int32x4 a, uint8_t* out) {
#if defined(__SSE2__)
    const __m128i w = _mm_packs_epi32((__m128i)a, (__m128i)a);
    const int32_t v = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
    std::memcpy(out, &v, 4);
#elif defined(__wasm_simd128__)
    const v128_t w = wasm_i16x8_narrow_i32x4((v128_t)a, (v128_t)a);
    const int32_t v = wasm_i32x4_extract_lane(wasm_u8x16_narrow_i16x8(w, w), 0);
    std::memcpy(out, &v, 4);
#else
    for (int k = 0; k < 4; ++k) out[k] = static_cast<uint8_t>(a[k] < 0 ? 0 : a[k] > 255 ? 255 : a[k]);
#endif
}

// Eight lanes of 0..255, given in two vectors, as eight bytes in order (lanes outside 0..255 saturate).
inline void narrowStore8(Int32x4 a, Int32x4 b, uint8_t* out) {
#if defined(__SSE2__)
    const __m128i w = _mm_packs_epi32((__m128i)a, (__m128i)b);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(w, w));
#elif defined(__wasm_simd128__)
    const v128_t w = wasm_i16x8_narrow_i32x4((v128_t)a, (v128_t)b);
    wasm_v128_store64_lane(out, wasm_u8x16_narrow_i16x8(w, w), 0);
#else
    narrowStore4(a, out);
    narrowStore4(b, out + 4);
#endif
}

// Sixteen rows of sixteen bytes transposed in place: row i becomes byte i of every row. Each round
// interleaves row i with row i + 8, which rotates a byte's 8-bit (row, column) index by one bit; four
// rounds swap row and column.
inline void transpose16(Uint8x16 (&r)[16]) {
    for (int round = 0; round < 4; ++round) {
        Uint8x16 t[16];
        for (int i = 0; i < 8; ++i) {
            t[2 * i] = __builtin_shufflevector(r[i], r[i + 8], 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6,
                                               22, 7, 23);
            t[2 * i + 1] = __builtin_shufflevector(r[i], r[i + 8], 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13,
                                                   29, 14, 30, 15, 31);
        }
        for (int i = 0; i < 16; ++i) r[i] = t[i];
    }
}

// Eight 16-bit lanes of 0..255 as eight bytes (lanes above 255 saturate).
inline Uint8x8 narrowBytes8(Uint16x8 v) {
#if defined(__SSE2__)
    const __m128i b = _mm_packus_epi16((__m128i)v, (__m128i)v);
    return __builtin_shufflevector((Uint8x16)b, (Uint8x16)b, 0, 1, 2, 3, 4, 5, 6, 7);
#elif defined(__wasm_simd128__)
    const v128_t b = wasm_u8x16_narrow_i16x8((v128_t)v, (v128_t)v);
    return __builtin_shufflevector((Uint8x16)b, (Uint8x16)b, 0, 1, 2, 3, 4, 5, 6, 7);
#else
    Uint8x8 b;
    for (int k = 0; k < 8; ++k) b[k] = static_cast<uint8_t>(v[k] > 255 ? 255 : v[k]);
    return b;
#endif
}

// Eight bytes from p as eight 16-bit lanes. One widening instruction; a conversion of an 8-byte vector
// is split by GCC into two halves and a merge.
inline Uint16x8 widen8(const uint8_t* p) {
#if defined(__wasm_simd128__)
    return (Uint16x8)wasm_u16x8_load8x8(p);
#else
    uint64_t bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    using Uint64x2 = uint64_t __attribute__((vector_size(16)));
    const Uint8x16 v = (Uint8x16)Uint64x2{bytes, 0};
    return (Uint16x8)__builtin_shufflevector(v, Uint8x16{}, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22,
                                             7, 23);
#endif
}

// Eight 16-bit lanes widened to 32 bits (one instruction where a conversion becomes four). The result
// is given by reference: a 32-byte vector returned by value changes the calling convention between builds.
inline void widen16(Uint16x8 v, Int32x8& out) {
    out =
        (Int32x8)__builtin_shufflevector(v, Uint16x8{}, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
}

// Lane i: a[2i] · b[2i] + a[2i + 1] · b[2i + 1], in 32 bits (one instruction on both targets).
inline Int32x4 dotPairs(Int16x8 a, Int16x8 b) {
#if defined(__SSE2__)
    return (Int32x4)_mm_madd_epi16((__m128i)a, (__m128i)b);
#elif defined(__wasm_simd128__)
    return (Int32x4)wasm_i32x4_dot_i16x8((v128_t)a, (v128_t)b);
#else
    Int32x4 r;
    for (int k = 0; k < 4; ++k) r[k] = a[2 * k] * b[2 * k] + a[2 * k + 1] * b[2 * k + 1];
    return r;
#endif
}

// The sum of the sixteen lanes.
inline uint32_t sumBytes(Uint8x16 v) {
#if defined(__SSE2__)
    const __m128i s = _mm_sad_epu8(reinterpret_cast<__m128i>(v), _mm_setzero_si128());
    return static_cast<uint32_t>(_mm_cvtsi128_si32(s) + _mm_extract_epi16(s, 4));
#elif defined(__wasm_simd128__)
    const v128_t s = wasm_u32x4_extadd_pairwise_u16x8(wasm_u16x8_extadd_pairwise_u8x16(v));
    return wasm_i32x4_extract_lane(s, 0) + wasm_i32x4_extract_lane(s, 1) + wasm_i32x4_extract_lane(s, 2) +
           wasm_i32x4_extract_lane(s, 3);
#else
    uint32_t sum = 0;
    for (int k = 0; k < 16; ++k) sum += v[k];
    return sum;
#endif
}

// Bit i set where p[i] is not 0, for the 16 bytes from p.
inline uint32_t nonzeroBits16(const uint8_t* p) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))) & 0xFFFFu;
#elif defined(__wasm_simd128__)
    const v128_t v = wasm_v128_load(p);
    return ~static_cast<uint32_t>(wasm_i8x16_bitmask(wasm_i8x16_eq(v, wasm_i8x16_splat(0)))) & 0xFFFFu;
#else
    uint32_t m = 0;
    for (int k = 0; k < 16; ++k) m |= static_cast<uint32_t>(p[k] != 0) << k;
    return m;
#endif
}

// Bit i set where row[x + i] is not 0, for x + i below end (at most 64 bytes): maps are walked a word of
// pixels at a time, mostly empty words skipped at once and the inked pixels of the others found by bit.
inline uint64_t nonzeroBits64(const uint8_t* row, int x, int end) {
    constexpr int kWord = 64;
    if (end - x >= kWord) {
        const uint8_t* p = row + x;
        return uint64_t{nonzeroBits16(p)} | uint64_t{nonzeroBits16(p + 16)} << 16 |
               uint64_t{nonzeroBits16(p + 32)} << 32 | uint64_t{nonzeroBits16(p + 48)} << 48;
    }
    uint64_t m = 0;
    for (int i = 0; x + i < end; ++i) m |= static_cast<uint64_t>(row[x + i] != 0) << i;
    return m;
}

}  // namespace velumo::simd
