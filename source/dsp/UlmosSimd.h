/*
 * Wraps two-lane and four-lane double arithmetic in small value types, so a sample loop is written
 * once and built for SSE2, AVX or plain scalars. Samples enter through the load functions, which
 * widen float to double, pass through lane-wise operators and masks, and leave through the stores,
 * which narrow back for float buffers. Comparisons yield masks that select lanes or are tested as
 * a whole, so loops need no branch per lane. Nothing here holds state, and the helper functions
 * have internal linkage.
 */
#pragma once

// Two-lane double arithmetic for the engine's sample loops: lane 0 carries
// channel 0, lane 1 channel 1. SSE2 where available, plain scalars elsewhere.

#include "UlmosMetering.h"

#include <cmath>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
// Defined in both builds, as 1 or 0, so test it with #if; #ifdef would hold either way.
#define ULMOS_DSP_SSE2 1
#include <emmintrin.h>
#if defined(__AVX__)
#include <immintrin.h>
#endif
#else
#define ULMOS_DSP_SSE2 0
#include <cstdint>
#include <cstring>
#endif

namespace Dorveko::simd
{
#if ULMOS_DSP_SSE2

// Stays outside the unnamed namespace because BlockRun, which is handed between separately
// compiled loops and the engine, is made of it. Its layout is one __m128d with or without AVX.
struct Pair
{
    __m128d v;
};

// Lanes are all one bits or all zero bits, which lets keep work as a plain AND. For example,
// atMost of (0.5, 2) against (1, 1) sets only lane 0, and keep then turns (0.5, 2) into (0.5, 0).
struct Mask
{
    __m128d v;
};

// Internal linkage: every translation unit keeps its own copy, compiled with
// its own instruction set.
namespace
{

// _mm_set_pd takes the high lane first, hence the reversed arguments.
inline Pair makePair(double lane0, double lane1) { return { _mm_set_pd(lane1, lane0) }; }
inline Pair splat(double x) { return { _mm_set1_pd(x) }; }
inline Pair operator+(Pair a, Pair b) { return { _mm_add_pd(a.v, b.v) }; }
inline Pair operator-(Pair a, Pair b) { return { _mm_sub_pd(a.v, b.v) }; }
inline Pair operator*(Pair a, Pair b) { return { _mm_mul_pd(a.v, b.v) }; }
// -0.0 has only the sign bit set, so the and-not clears the sign and leaves the other bits alone;
// a NaN stays NaN.
inline Pair absOf(Pair a) { return { _mm_andnot_pd(_mm_set1_pd(-0.0), a.v) }; }
// Lanes where a <= limit; false for NaN.
inline Mask atMost(Pair a, Pair limit) { return { _mm_cmple_pd(a.v, limit.v) }; }
// Also false for NaN, so it is not the complement of a less-than test.
inline Mask atLeast(Pair a, Pair limit) { return { _mm_cmpge_pd(a.v, limit.v) }; }
// a where the mask is set, else +0.
inline Pair keep(Mask m, Pair a) { return { _mm_and_pd(m.v, a.v) }; }
// Both operands must be free of NaN.
inline Pair maxOf(Pair a, Pair b) { return { _mm_max_pd(a.v, b.v) }; }
inline double lane0(Pair a) { return _mm_cvtsd_f64(a.v); }
inline double lane1(Pair a) { return _mm_cvtsd_f64(_mm_unpackhi_pd(a.v, a.v)); }
inline Pair broadcast0(Pair a) { return { _mm_unpacklo_pd(a.v, a.v) }; }
inline Pair broadcast1(Pair a) { return { _mm_unpackhi_pd(a.v, a.v) }; }
// Selector 1 takes lane 1 first, then lane 0: (3, 5) becomes (5, 3).
inline Pair swapped(Pair a) { return { _mm_shuffle_pd(a.v, a.v, 1) }; }
// (lane0 of a, lane0 of b)
inline Pair lanes0(Pair a, Pair b) { return { _mm_unpacklo_pd(a.v, b.v) }; }
// (lane0 of a, lane1 of b)
inline Pair lane0Lane1(Pair a, Pair b) { return { _mm_move_sd(b.v, a.v) }; }

inline Pair load(const double* p0, const double* p1) { return { _mm_loadh_pd(_mm_load_sd(p0), p1) }; }
inline Pair load(const float* p0, const float* p1)
{
    // The interleave puts both floats in the low half, the only part _mm_cvtps_pd converts;
    // widening to double is exact.
    return { _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(p0), _mm_load_ss(p1))) };
}
// Two neighbouring samples of one channel.
inline Pair loadContiguous(const double* p) { return { _mm_loadu_pd(p) }; }
// The two floats are only 4-byte aligned: a 64-bit integer load (movq) has no alignment rule.
inline Pair loadContiguous(const float* p)
{
    return { _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)))) };
}
inline Mask both(Mask a, Mask b) { return { _mm_and_pd(a.v, b.v) }; }
// The mask's sign bits become bits 0 and 1, so 3 means both lanes are set.
inline bool allSet(Mask m) { return _mm_movemask_pd(m.v) == 3; }

// Lane 1 is written last, so it wins if both pointers name the same sample.
inline void store(double* p0, double* p1, Pair a)
{
    _mm_store_sd(p0, a.v);
    _mm_storeh_pd(p1, a.v);
}
inline void store(float* p0, float* p1, Pair a)
{
    const __m128 f = _mm_cvtpd_ps(a.v);
    _mm_store_ss(p0, f);
    _mm_store_ss(p1, _mm_shuffle_ps(f, f, 1));
}
inline void storePoint(VectorscopeSample* destination, Pair xy)
{
    // Writes eight bytes at once, which relies on VectorscopeSample being exactly two adjacent
    // floats, x then y.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(destination), _mm_castps_si128(_mm_cvtpd_ps(xy.v)));
}
} // namespace

#else

struct Pair
{
    double a, b;
};

struct Mask
{
    bool a, b;
};

namespace
{

inline Pair makePair(double lane0, double lane1) { return { lane0, lane1 }; }
inline Pair splat(double x) { return { x, x }; }
inline Pair operator+(Pair x, Pair y) { return { x.a + y.a, x.b + y.b }; }
inline Pair operator-(Pair x, Pair y) { return { x.a - y.a, x.b - y.b }; }
inline Pair operator*(Pair x, Pair y) { return { x.a * y.a, x.b * y.b }; }
inline Pair absOf(Pair x) { return { std::fabs(x.a), std::fabs(x.b) }; }
inline Mask atMost(Pair x, Pair limit) { return { x.a <= limit.a, x.b <= limit.b }; }
inline Mask atLeast(Pair x, Pair limit) { return { x.a >= limit.a, x.b >= limit.b }; }
inline Pair keep(Mask m, Pair x) { return { m.a ? x.a : 0.0, m.b ? x.b : 0.0 }; }
// On a tie the second operand is returned, as _mm_max_pd does, so even zeros of opposite sign give
// the same result in both builds.
inline Pair maxOf(Pair x, Pair y) { return { x.a > y.a ? x.a : y.a, x.b > y.b ? x.b : y.b }; }
inline double lane0(Pair x) { return x.a; }
inline double lane1(Pair x) { return x.b; }
inline Pair broadcast0(Pair x) { return { x.a, x.a }; }
inline Pair broadcast1(Pair x) { return { x.b, x.b }; }
inline Pair swapped(Pair x) { return { x.b, x.a }; }
inline Pair lanes0(Pair x, Pair y) { return { x.a, y.a }; }
inline Pair lane0Lane1(Pair x, Pair y) { return { x.a, y.b }; }

template <typename T>
inline Pair load(const T* p0, const T* p1)
{
    return { double(*p0), double(*p1) };
}
template <typename T>
inline Pair loadContiguous(const T* p)
{
    return { double(p[0]), double(p[1]) };
}
inline Mask both(Mask x, Mask y) { return { x.a && y.a, x.b && y.b }; }
inline bool allSet(Mask m) { return m.a && m.b; }
template <typename T>
inline void store(T* p0, T* p1, Pair x)
{
    *p0 = T(x.a);
    *p1 = T(x.b);
}
inline void storePoint(VectorscopeSample* destination, Pair xy) { *destination = { float(xy.a), float(xy.b) }; }
} // namespace

#endif

namespace
{
// These return the first operand on a tie or when either value is NaN, unlike the Pair maxOf,
// which returns the second.
inline double minOf(double a, double b) { return b < a ? b : a; }
inline double maxOf(double a, double b) { return a < b ? b : a; }

// Four lanes: two pairs side by side. One register where AVX is available.
#if ULMOS_DSP_SSE2 && defined(__AVX__)
struct Quad
{
    // The layout depends on the unit's instruction set, so a Quad stays inside one translation
    // unit; the unnamed namespace makes it a distinct type in each.
    __m256d v;
};

struct QuadMask
{
    __m256d v;
};

// The cast leaves the upper half undefined, and the insert then fills it with the high pair.
inline Quad makeQuad(Pair low, Pair high) { return { _mm256_insertf128_pd(_mm256_castpd128_pd256(low.v), high.v, 1) }; }
inline Pair lowPair(Quad q) { return { _mm256_castpd256_pd128(q.v) }; }
inline Pair highPair(Quad q) { return { _mm256_extractf128_pd(q.v, 1) }; }
inline Quad splat4(double x) { return { _mm256_set1_pd(x) }; }
inline Quad operator+(Quad a, Quad b) { return { _mm256_add_pd(a.v, b.v) }; }
inline Quad operator*(Quad a, Quad b) { return { _mm256_mul_pd(a.v, b.v) }; }
inline Quad absOf(Quad a) { return { _mm256_andnot_pd(_mm256_set1_pd(-0.0), a.v) }; }
// The ordered comparison is false for NaN, matching the Pair version.
inline QuadMask atMost(Quad a, Quad limit) { return { _mm256_cmp_pd(a.v, limit.v, _CMP_LE_OQ) }; }
inline QuadMask atLeast(Quad a, Quad limit) { return { _mm256_cmp_pd(a.v, limit.v, _CMP_GE_OQ) }; }
inline Quad keep(QuadMask m, Quad a) { return { _mm256_and_pd(m.v, a.v) }; }
inline Quad maxOf(Quad a, Quad b) { return { _mm256_max_pd(a.v, b.v) }; }
inline bool allSet(QuadMask m) { return _mm256_movemask_pd(m.v) == 15; }
#else
// Without AVX the work is done pair by pair, with the same lane order: low holds lanes 0 and 1,
// high holds lanes 2 and 3.
struct Quad
{
    Pair low, high;
};

struct QuadMask
{
    Mask low, high;
};

inline Quad makeQuad(Pair low, Pair high) { return { low, high }; }
inline Pair lowPair(Quad q) { return q.low; }
inline Pair highPair(Quad q) { return q.high; }
inline Quad splat4(double x) { return { splat(x), splat(x) }; }
inline Quad operator+(Quad a, Quad b) { return { a.low + b.low, a.high + b.high }; }
inline Quad operator*(Quad a, Quad b) { return { a.low * b.low, a.high * b.high }; }
inline Quad absOf(Quad a) { return { absOf(a.low), absOf(a.high) }; }
inline QuadMask atMost(Quad a, Quad limit) { return { atMost(a.low, limit.low), atMost(a.high, limit.high) }; }
inline QuadMask atLeast(Quad a, Quad limit) { return { atLeast(a.low, limit.low), atLeast(a.high, limit.high) }; }
inline Quad keep(QuadMask m, Quad a) { return { keep(m.low, a.low), keep(m.high, a.high) }; }
inline Quad maxOf(Quad a, Quad b) { return { maxOf(a.low, b.low), maxOf(a.high, b.high) }; }
inline bool allSet(QuadMask m) { return allSet(m.low) && allSet(m.high); }
#endif
} // namespace
} // namespace Dorveko::simd
