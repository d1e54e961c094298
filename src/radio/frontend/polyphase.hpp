// The polyphase FIR engine behind ChannelSelector, Resampler and
// Upconverter: interpolate by L, filter by the prototype h (N taps, at L
// times the input rate), keep every M-th sample.
//
// Output k sits at high-rate time k*M = n0*L + p (0 <= p < L): it is made
// when input sample n0 arrives, from phase p of h, whose taps reversed and
// padded with zeros at the old end to K (a multiple of 16) are
//   g_p[j] = h[p + (K-1-j)*L]   (0 when that index is N or more),
// over the window w[j] = x[n0 - K + 1 + j] (x = 0 before the stream):
//
//   P[l] = +0 for l = 0..15
//   for j = 0..K-1:  P[j % 16] = P[j % 16] + g_p[j] * w[j]     (product rounded, then sum)
//   Q[l] = P[l] + P[l+8]  (l < 8);  R[l] = Q[l] + Q[l+4]  (l < 4)
//   S[l] = R[l] + R[l+2]  (l < 2);  y = S[0] + S[1]
//
// real and imaginary parts alike (the taps are real). Sixteen partial sums
// are two eight-lane vectors, or one sixteen-lane vector with AVX-512, so the
// vector loop is this order exactly.
//
// Samples are kept as planes (real parts, imaginary parts) of K-1 past
// samples followed by a chunk of new ones: the work space is fixed by the
// design, whatever the call's length. A call's input arrives through a fill
// function that writes one chunk into the planes.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "../../simd/fp.hpp"
#include "../../simd/vec8.hpp"
#include "../../simd/aligned.hpp"
#include "../../simd/canonical_nan.hpp"

namespace halvo::frontend {

// Input samples per pass: the planes (two of 2048 floats and the history)
// stay in the level-1 cache between the fill that writes them and the
// sums that read them (with 4096 they did not: the channel selector at
// 0 Hz and the 44.1 -> 48 kHz resampler were 20 % and 12 % slower).
inline constexpr std::size_t kFirChunk = 2048;

// The sums below start each P[l] from its first product instead of +0 plus
// it: one addition fewer per partial sum. Adding +0 only turns a -0 into
// +0, and a zero's sign changes no sum that is not zero, so the tree's
// result differs from the defined one only where both are zero: a -0 here
// for the defined +0 (which never comes out -0: a sum that starts from +0
// only reaches -0 from two -0s). Each tree ends by adding +0 once.

// y (real) per the order above over k (a multiple of 16) taps g and samples w.
HALVO_INLINE float fir_reduce(f32x8 a, f32x8 b) {
    alignas(32) float q[8];
    store8(q, a + b);
    const float r0 = q[0] + q[4], r1 = q[1] + q[5], r2 = q[2] + q[6], r3 = q[3] + q[7];
    const float s0 = r0 + r2, s1 = r1 + r3;
    return (s0 + s1) + 0.0f;
}

// Lanes 0-3 plus lanes 4-7 of a + b: R[l] = Q[l] + Q[l+4] with Q = a + b.
HALVO_INLINE f32x4 fir_fold(f32x8 a, f32x8 b) {
    const f32x8 q = a + b;
#if defined(__AVX__) && defined(HALVO_HAS_SHUFFLEVECTOR)
    return HALVO_SHUFFLE(q, q, 0, 1, 2, 3) + HALVO_SHUFFLE(q, q, 4, 5, 6, 7);
#elif defined(__AVX__)
    // GCC 11's __builtin_shuffle cannot narrow: the halves lane by lane.
    return f32x4{q[0], q[1], q[2], q[3]} + f32x4{q[4], q[5], q[6], q[7]};
#else
    return q.lo + q.hi;
#endif
}

#if defined(__AVX512F__)
// Sixteen partial sums P in one vector (lane l = P[l]).
typedef float f32x16 __attribute__((vector_size(64)));

HALVO_INLINE f32x16 load16(const float* p) {
    f32x16 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

// P's lanes 0-7 and 8-15, the two halves fir_fold and fir_reduce add into Q.
#if defined(HALVO_HAS_SHUFFLEVECTOR)
HALVO_INLINE f32x8 fir_lo8(f32x16 p) { return __builtin_shufflevector(p, p, 0, 1, 2, 3, 4, 5, 6, 7); }
HALVO_INLINE f32x8 fir_hi8(f32x16 p) { return __builtin_shufflevector(p, p, 8, 9, 10, 11, 12, 13, 14, 15); }
#else
// GCC 11's __builtin_shuffle cannot narrow.
HALVO_INLINE f32x8 fir_lo8(f32x16 p) { return reinterpret_cast<f32x8>(_mm512_extractf32x8_ps(reinterpret_cast<__m512>(p), 0)); }
HALVO_INLINE f32x8 fir_hi8(f32x16 p) { return reinterpret_cast<f32x8>(_mm512_extractf32x8_ps(reinterpret_cast<__m512>(p), 1)); }
#endif
#endif

// The rest of the tree for four sums at once: (ra, ia) of one output and
// (rb, ib) of the next, as R vectors; out gets ya.re, ya.im, yb.re, yb.im.
HALVO_INLINE void fir_finish4(f32x4 ra, f32x4 ia, f32x4 rb, f32x4 ib, float* out) {
    const f32x4 sa = HALVO_SHUFFLE(ra, ia, 0, 1, 4, 5) + HALVO_SHUFFLE(ra, ia, 2, 3, 6, 7);  // R0+R2, R1+R3 of each
    const f32x4 sb = HALVO_SHUFFLE(rb, ib, 0, 1, 4, 5) + HALVO_SHUFFLE(rb, ib, 2, 3, 6, 7);
    const f32x4 y = (HALVO_SHUFFLE(sa, sb, 0, 2, 4, 6) + HALVO_SHUFFLE(sa, sb, 1, 3, 5, 7)) + f32x4{};  // S0 + S1, + 0
    __builtin_memcpy(out, &y, sizeof y);
}

// The Q vectors (Q[l] = P[l] + P[l+8], lanes 0-7) of two complex outputs
// a and b, real and imaginary parts.
struct FirQ4 {
    f32x8 ar, ai, br, bi;
};

// The tree from Q on for four complex outputs at once, in full vectors:
// two outputs' sums (real and imaginary) share each step, where folding
// each sum's halves on its own took about half as many operations again.
//   fir_s2: [S0 S1 of a.re, S0 S1 of b.re | the same of a.im, b.im]
//           (R[l] = Q[l] + Q[l+4], then S0 = R0 + R2, S1 = R1 + R3)
//   fir_y4: y = (S0 + S1) + 0 of the pairs (a, b) and (c, d):
//           [ya.re yb.re yc.re yd.re | ya.im yb.im yc.im yd.im]
#if defined(__AVX__)
HALVO_INLINE f32x8 fir_r2(f32x8 x, f32x8 y) {  // [R of x | R of y]
    return HALVO_SHUFFLE(x, y, 0, 1, 2, 3, 8, 9, 10, 11) + HALVO_SHUFFLE(x, y, 4, 5, 6, 7, 12, 13, 14, 15);
}
HALVO_INLINE f32x8 fir_s2(const FirQ4& q) {
    const f32x8 ra = fir_r2(q.ar, q.ai), rb = fir_r2(q.br, q.bi);
    return HALVO_SHUFFLE(ra, rb, 0, 1, 8, 9, 4, 5, 12, 13) + HALVO_SHUFFLE(ra, rb, 2, 3, 10, 11, 6, 7, 14, 15);
}
HALVO_INLINE f32x4 fir_lo4(f32x8 v) { return reinterpret_cast<f32x4>(_mm256_castps256_ps128(reinterpret_cast<__m256>(v))); }
HALVO_INLINE f32x4 fir_hi4(f32x8 v) { return reinterpret_cast<f32x4>(_mm256_extractf128_ps(reinterpret_cast<__m256>(v), 1)); }
#else
HALVO_INLINE f32x8 fir_s2(const FirQ4& q) {
    const f32x4 rar = q.ar.lo + q.ar.hi, rai = q.ai.lo + q.ai.hi, rbr = q.br.lo + q.br.hi, rbi = q.bi.lo + q.bi.hi;
    return {HALVO_SHUFFLE(rar, rbr, 0, 1, 4, 5) + HALVO_SHUFFLE(rar, rbr, 2, 3, 6, 7),
            HALVO_SHUFFLE(rai, rbi, 0, 1, 4, 5) + HALVO_SHUFFLE(rai, rbi, 2, 3, 6, 7)};
}
HALVO_INLINE f32x4 fir_lo4(f32x8 v) { return v.lo; }
HALVO_INLINE f32x4 fir_hi4(f32x8 v) { return v.hi; }
#endif
HALVO_INLINE f32x8 fir_y4(f32x8 u, f32x8 v) { return (evens8(u, v) + odds8(u, v)) + splat8(0.0f); }

// The NaN rule (canonical_nan.hpp) on eight lanes in registers.
HALVO_INLINE f32x8 canonical8(f32x8 v) {
#if defined(__AVX__)
    return simd::canonical(v);
#else
    return {simd::canonical(v.lo), simd::canonical(v.hi)};
#endif
}

// Complex outputs written as two planes (real parts, imaginary parts), as
// the engine keeps its own input: one engine can write straight into the
// next one's planes.
struct PlanarOut {
    float* re;
    float* im;
};

struct PolyphaseFir {
    int l = 1;                  // interpolation
    int m = 1;                  // decimation
    std::size_t k = 16;         // taps per phase (multiple of 16)
    std::size_t n_taps = 0;     // taps of the prototype, N
    bool complex = true;        // two planes, or one
    simd::LineVector<float> g;       // l phases of k taps: g[p*k + j]
    simd::LineVector<float> br, bi;  // planes: k-1 past samples, then the chunk
    std::size_t chunk = kFirChunk;
    simd::LineVector<float> sub;     // lane decimators: the planes split by residue mod m
    std::size_t sub_len = 0;    // floats per residue
    int phase = 0;              // p of the next output
    std::uint64_t ahead = 0;    // n0 of the next output minus the samples seen
    int m_whole = 1, m_part = 0;  // m = m_whole*l + m_part

    static PolyphaseFir make(int l, int m, const std::vector<float>& h, bool complex) {
        PolyphaseFir f;
        f.l = l;
        f.m = m;
        f.complex = complex;
        f.n_taps = h.size();
        f.m_whole = m / l;
        f.m_part = m % l;
        const std::size_t per = (h.size() + static_cast<std::size_t>(l) - 1) / static_cast<std::size_t>(l);
        f.k = std::max<std::size_t>(16, (per + 15) / 16 * 16);
        f.g.assign(static_cast<std::size_t>(l) * f.k, 0.0f);
        for (int p = 0; p < l; ++p)
            for (std::size_t j = 0; j < f.k; ++j) {
                const std::size_t i = static_cast<std::size_t>(p) + (f.k - 1 - j) * static_cast<std::size_t>(l);
                if (i < h.size()) f.g[static_cast<std::size_t>(p) * f.k + j] = h[i];
            }
        f.chunk = std::max(kFirChunk, f.k);
        f.br.assign(f.k - 1 + f.chunk, 0.0f);
        if (complex) f.bi.assign(f.k - 1 + f.chunk, 0.0f);
        if (f.lanes()) {
            f.sub_len = (f.k - 1 + f.chunk + static_cast<std::size_t>(m) - 1) / static_cast<std::size_t>(m);
            f.sub.assign(2 * static_cast<std::size_t>(m) * f.sub_len, 0.0f);
        }
        return f;
    }

    std::size_t hist() const { return k - 1; }

    // Outputs that n more input samples complete.
    HALVO_INLINE std::size_t output_count(std::size_t n) const {
        if (n == 0 || ahead >= n) return 0;
        // floor((d*l + l - 1 - phase) / m) + 1 without overflow in 64 bits:
        // with d = a*m + b it is a*l + floor((b*l + l - 1 - phase) / m) + 1
        // (b*l < m*l < 2^32). No 128-bit division: on aarch64 that would
        // pull in the compiler's runtime library and its own math functions.
        const std::uint64_t d = n - 1 - ahead;
        const std::uint64_t lu = static_cast<std::uint64_t>(l), mu = static_cast<std::uint64_t>(m);
        const std::uint64_t a = d / mu, b = d % mu;
        return static_cast<std::size_t>(a * lu + (b * lu + lu - 1 - static_cast<std::uint64_t>(phase)) / mu + 1);
    }

    // From output (ph, ah) to the next: its high-rate time ah*l + ph moves on by m.
    HALVO_INLINE void advance(int& ph, std::uint64_t& ah) const {
        ph += m_part;
        ah += static_cast<std::uint64_t>(m_whole);
        if (ph >= l) {
            ph -= l;
            ah += 1;
        }
    }
    HALVO_INLINE void step() { advance(phase, ahead); }

    // Whether every past sample in the planes is +0. Then n more +0
    // samples make output_count(n) outputs of +0 (each partial sum starts
    // at +0, and +0 plus a product of either sign is +0) and leave the
    // planes as they are: skip_quiet(n) does just that without the sums.
    HALVO_INLINE bool quiet() const {
        const std::size_t h = hist();
        std::uint32_t any = 0;
        for (std::size_t i = 0; i < h; ++i) any |= std::bit_cast<std::uint32_t>(br[i]);
        if (complex)
            for (std::size_t i = 0; i < h; ++i) any |= std::bit_cast<std::uint32_t>(bi[i]);
        return any == 0;
    }

    // n samples of +0 through a quiet() engine: the phase and the position
    // move on as run() moves them; returns the number of outputs (all +0),
    // which the caller writes.
    HALVO_INLINE std::size_t skip_quiet(std::size_t n) {
        const std::size_t made = output_count(n);
        // made steps at once: each moves the next output's high-rate time
        // ahead*l + phase on by m.
        const std::uint64_t lu = static_cast<std::uint64_t>(l);
        const std::uint64_t t = static_cast<std::uint64_t>(phase) + static_cast<std::uint64_t>(made % lu) * static_cast<std::uint64_t>(m);
        ahead += static_cast<std::uint64_t>(made / lu) * static_cast<std::uint64_t>(m) + t / lu;
        phase = static_cast<int>(t % lu);
        ahead -= n;
        return made;
    }

    // Two outputs side by side (their sums are independent chains), to y[0]
    // and y[1]: taps ga over the window at plane offset oa, taps gb over the
    // one at ob. SameTaps (two outputs of the same phase, as with L = 1):
    // gb is ga, and one load of the taps serves both.
    template <bool SameTaps>
    HALVO_INLINE FirQ4 dot2_complex8(const float* ga, const float* gb, std::size_t oa, std::size_t ob) const {
        const float* ra = br.data() + oa;
        const float* ia = bi.data() + oa;
        const float* rb = br.data() + ob;
        const float* ib = bi.data() + ob;
        const f32x8 g0 = load8(ga), g1 = load8(ga + 8);
        const f32x8 h0 = SameTaps ? g0 : load8(gb), h1 = SameTaps ? g1 : load8(gb + 8);
        f32x8 ar0 = g0 * load8(ra), ar1 = g1 * load8(ra + 8), ai0 = g0 * load8(ia), ai1 = g1 * load8(ia + 8);
        f32x8 cr0 = h0 * load8(rb), cr1 = h1 * load8(rb + 8), ci0 = h0 * load8(ib), ci1 = h1 * load8(ib + 8);
        for (std::size_t j = 16; j < k; j += 16) {
            const f32x8 a0 = load8(ga + j), a1 = load8(ga + j + 8);
            const f32x8 b0 = SameTaps ? a0 : load8(gb + j), b1 = SameTaps ? a1 : load8(gb + j + 8);
            ar0 = ar0 + a0 * load8(ra + j);
            ar1 = ar1 + a1 * load8(ra + j + 8);
            ai0 = ai0 + a0 * load8(ia + j);
            ai1 = ai1 + a1 * load8(ia + j + 8);
            cr0 = cr0 + b0 * load8(rb + j);
            cr1 = cr1 + b1 * load8(rb + j + 8);
            ci0 = ci0 + b0 * load8(ib + j);
            ci1 = ci1 + b1 * load8(ib + j + 8);
        }
        return {ar0 + ar1, ai0 + ai1, cr0 + cr1, ci0 + ci1};
    }

#if defined(__AVX512F__)
    // One sixteen-lane vector of partial sums per plane and output: half the
    // multiplies, adds and loads of dot2_complex8, for one shuffle more per
    // sum in the tree. With 16 taps per phase, or windows eight samples
    // apart (which share loads in eight lanes), dot2_complex8 is faster, so
    // run() picks by kWide. (Measured on an AVX-512 Xeon: the sixteen lanes
    // paid only from 64 taps on while each pair of outputs ended its own
    // trees; with four outputs' trees together they pay from 32 on, the
    // nbfm receiver's 47-tap decimator by 5 4 % faster.)
    static constexpr std::size_t kWide = 32;
    template <bool SameTaps>
    HALVO_INLINE FirQ4 dot2_complex(const float* ga, const float* gb, std::size_t oa, std::size_t ob) const {
        const float* ra = br.data() + oa;
        const float* ia = bi.data() + oa;
        const float* rb = br.data() + ob;
        const float* ib = bi.data() + ob;
        const f32x16 g0 = load16(ga), h0 = SameTaps ? g0 : load16(gb);
        f32x16 ar = g0 * load16(ra), ai = g0 * load16(ia), cr = h0 * load16(rb), ci = h0 * load16(ib);
        for (std::size_t j = 16; j < k; j += 16) {
            const f32x16 a = load16(ga + j);
            const f32x16 b = SameTaps ? a : load16(gb + j);
            ar = ar + a * load16(ra + j);
            ai = ai + a * load16(ia + j);
            cr = cr + b * load16(rb + j);
            ci = ci + b * load16(ib + j);
        }
        return {fir_lo8(ar) + fir_hi8(ar), fir_lo8(ai) + fir_hi8(ai), fir_lo8(cr) + fir_hi8(cr), fir_lo8(ci) + fir_hi8(ci)};
    }
#endif

    HALVO_INLINE void dot1_complex(const float* ga, std::size_t oa, cf32& ya) const {
        const float* ra = br.data() + oa;
        const float* ia = bi.data() + oa;
        const f32x8 g0 = load8(ga), g1 = load8(ga + 8);
        f32x8 ar0 = g0 * load8(ra), ar1 = g1 * load8(ra + 8), ai0 = g0 * load8(ia), ai1 = g1 * load8(ia + 8);
        for (std::size_t j = 16; j < k; j += 16) {
            const f32x8 a0 = load8(ga + j), a1 = load8(ga + j + 8);
            ar0 = ar0 + a0 * load8(ra + j);
            ar1 = ar1 + a1 * load8(ra + j + 8);
            ai0 = ai0 + a0 * load8(ia + j);
            ai1 = ai1 + a1 * load8(ia + j + 8);
        }
        ya = cf32{fir_reduce(ar0, ar1), fir_reduce(ai0, ai1)};
    }

    HALVO_INLINE void dot2_real(const float* ga, const float* gb, std::size_t oa, std::size_t ob, float& ya, float& yb) const {
        const float* ra = br.data() + oa;
        const float* rb = br.data() + ob;
        f32x8 a0s = load8(ga) * load8(ra), a1s = load8(ga + 8) * load8(ra + 8);
        f32x8 b0s = load8(gb) * load8(rb), b1s = load8(gb + 8) * load8(rb + 8);
        for (std::size_t j = 16; j < k; j += 16) {
            a0s = a0s + load8(ga + j) * load8(ra + j);
            a1s = a1s + load8(ga + j + 8) * load8(ra + j + 8);
            b0s = b0s + load8(gb + j) * load8(rb + j);
            b1s = b1s + load8(gb + j + 8) * load8(rb + j + 8);
        }
        ya = fir_reduce(a0s, a1s);
        yb = fir_reduce(b0s, b1s);
    }

    // Four real outputs side by side: taps g[i] over the window at plane
    // offset o[i], to y[0..3]. Each output's sixteen partial sums fold to
    // its R vector (fir_fold) and the four trees end together in
    // fir_finish4, a handful of vector operations for all four instead of a
    // scalar tree each: a short filter (an audio resampler's 16 taps a
    // phase) spends more on its tree than on its taps.
    HALVO_INLINE void dot4_real(const float* const* g4, const std::size_t* o4, float* y) const {
        const float* w0 = br.data() + o4[0];
        const float* w1 = br.data() + o4[1];
        const float* w2 = br.data() + o4[2];
        const float* w3 = br.data() + o4[3];
        f32x8 a0 = load8(g4[0]) * load8(w0), a1 = load8(g4[0] + 8) * load8(w0 + 8);
        f32x8 b0 = load8(g4[1]) * load8(w1), b1 = load8(g4[1] + 8) * load8(w1 + 8);
        f32x8 c0 = load8(g4[2]) * load8(w2), c1 = load8(g4[2] + 8) * load8(w2 + 8);
        f32x8 d0 = load8(g4[3]) * load8(w3), d1 = load8(g4[3] + 8) * load8(w3 + 8);
        for (std::size_t j = 16; j < k; j += 16) {
            a0 = a0 + load8(g4[0] + j) * load8(w0 + j);
            a1 = a1 + load8(g4[0] + j + 8) * load8(w0 + j + 8);
            b0 = b0 + load8(g4[1] + j) * load8(w1 + j);
            b1 = b1 + load8(g4[1] + j + 8) * load8(w1 + j + 8);
            c0 = c0 + load8(g4[2] + j) * load8(w2 + j);
            c1 = c1 + load8(g4[2] + j + 8) * load8(w2 + j + 8);
            d0 = d0 + load8(g4[3] + j) * load8(w3 + j);
            d1 = d1 + load8(g4[3] + j + 8) * load8(w3 + j + 8);
        }
        fir_finish4(fir_fold(a0, a1), fir_fold(b0, b1), fir_fold(c0, c1), fir_fold(d0, d1), y);
    }

    // An interpolator's (m = 1, l <= kLanePhases) real outputs for eight
    // inputs at once: the outputs of inputs n0 = a .. a+7 (plane offsets),
    // every phase, to y[i*l + p] for input a+i and phase p. Lanes are the
    // eight inputs: phase p's partial sum P[r] (r = j mod 16) is a vector of
    // the eight outputs' P[r], each lane the scalar order exactly (+0, then
    // the products of taps j = r, r+16, ... in turn), and the tree adds the
    // vectors as it adds the partial sums: no horizontal work at all.
    static constexpr int kLanePhases = 16;

    // Q[r] = P[r] + P[r+8] of phase taps gp over the eight windows at w,
    // but for the sign of a zero: each P here starts from its first product
    // instead of +0 plus it. Adding +0 only turns a -0 into +0, and a zero's
    // sign changes no sum that is not zero, so the tree's result differs
    // from the defined one only where both are zero: a -0 here for the
    // defined +0 (which never comes out -0: a sum that starts from +0 only
    // reaches -0 from two -0s). dot8_interpolate adds +0 once at the end.
    HALVO_INLINE f32x8 lane_q(const float* gp, const float* w, std::size_t r) const {
        f32x8 lo = splat8(gp[r]) * load8(w + r);
        f32x8 hi = splat8(gp[r + 8]) * load8(w + r + 8);
        for (std::size_t j = r + 16; j < k; j += 16) {
            lo = lo + splat8(gp[j]) * load8(w + j);
            hi = hi + splat8(gp[j + 8]) * load8(w + j + 8);
        }
        return lo + hi;
    }

    HALVO_INLINE void dot8_interpolate(std::size_t a, float* y) const {
        const float* w = br.data() + a;
        alignas(32) float t[kLanePhases][8];
        for (int p = 0; p < l; ++p) {
            const float* gp = g.data() + static_cast<std::size_t>(p) * k;
            const f32x8 r0 = lane_q(gp, w, 0) + lane_q(gp, w, 4);
            const f32x8 r2 = lane_q(gp, w, 2) + lane_q(gp, w, 6);
            const f32x8 r1 = lane_q(gp, w, 1) + lane_q(gp, w, 5);
            const f32x8 r3 = lane_q(gp, w, 3) + lane_q(gp, w, 7);
            store8(t[p], ((r0 + r2) + (r1 + r3)) + splat8(0.0f));
        }
        const std::size_t lu = static_cast<std::size_t>(l);
        for (std::size_t i = 0; i < 8; ++i)
            for (std::size_t p = 0; p < lu; ++p) y[i * lu + p] = t[p][i];
    }

    // Lanes over outputs, for a complex decimator by 2 (l = 1, m = 2):
    // kLanes consecutive outputs at once, lane i being output i, each lane
    // the scalar order exactly (P[r] from +0, the products of taps r, r+16,
    // ... in turn, then the tree lane by lane), so there is no horizontal
    // work, and one broadcast tap serves every lane. Lane i's window sample
    // j is plane sample a0 + i*m + j: for the lanes, consecutive samples of
    // residue (a0 + j) mod m, once the planes are split by residue
    // (split_planes; the code takes any m dividing 8, but from m = 4 on
    // the split costs more than the lanes save). At x86-64-v4 the
    // sixteen-lane per-output kernel stays from kLaneWide taps on (with
    // 352 taps it was as fast as sixteen lanes, with 80 2 % slower).
#if defined(__AVX512F__)
    static constexpr std::size_t kLaneWide = 128;
#endif
    bool lanes() const {
#if defined(__AVX512F__)
        if (k >= kLaneWide) return false;
#endif
        return complex && l == 1 && m == 2;
    }

    // sub[s*sub_len + q] = plane[q*m + s] for the first len samples of
    // each plane (real parts, then imaginary parts at m*sub_len).
    template <int M>
    HALVO_INLINE void split_planes(std::size_t len) {
        float* const sr = sub.data();
        float* const si = sub.data() + M * sub_len;
        const std::size_t whole = len / M;
        std::size_t q0 = 0;
        if constexpr (M == 2) {
            // Eight of each residue from sixteen samples: the evens and the
            // odds, then the parts' order undone.
            for (; q0 + 8 <= whole; q0 += 8) {
                const f32x8 r0 = load8(&br[2 * q0]), r1 = load8(&br[2 * q0 + 8]);
                const f32x8 i0 = load8(&bi[2 * q0]), i1 = load8(&bi[2 * q0 + 8]);
                store8(sr + q0, part_order8(evens8(r0, r1)));
                store8(sr + sub_len + q0, part_order8(odds8(r0, r1)));
                store8(si + q0, part_order8(evens8(i0, i1)));
                store8(si + sub_len + q0, part_order8(odds8(i0, i1)));
            }
        }
        for (std::size_t q = q0; q < whole; ++q)
            for (int s = 0; s < M; ++s) {
                sr[static_cast<std::size_t>(s) * sub_len + q] = br[q * M + static_cast<std::size_t>(s)];
                si[static_cast<std::size_t>(s) * sub_len + q] = bi[q * M + static_cast<std::size_t>(s)];
            }
        for (std::size_t i = whole * M; i < len; ++i) {
            sr[(i % M) * sub_len + i / M] = br[i];
            si[(i % M) * sub_len + i / M] = bi[i];
        }
    }

    // Lane vectors for the decimators by 2: eight lanes, or sixteen where
    // the level has AVX-512 (half the instructions for the same work:
    // 9.3 -> 7.2 cycles per output for 32 taps, the sums alone).
#if defined(__AVX512F__)
    using LaneVec = f32x16;
    static constexpr std::size_t kLanes = 16;
    HALVO_INLINE static LaneVec lane_load(const float* p) { return load16(p); }
    HALVO_INLINE static LaneVec lane_splat(float x) { return LaneVec{x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x}; }
#else
    using LaneVec = f32x8;
    static constexpr std::size_t kLanes = 8;
    HALVO_INLINE static LaneVec lane_load(const float* p) { return load8(p); }
    HALVO_INLINE static LaneVec lane_splat(float x) { return splat8(x); }
#endif

    // Q[r] = P[r] + P[r+8] of the kLanes outputs from a0 on, both planes,
    // but for the sign of a zero: each P starts from its first product
    // (as every kernel here; lanes() adds +0 once at the end). Taps r + 16t
    // and r + 16t + 8 read residue (a0 + r) mod m (m divides 8), 16t/m and
    // 16t/m + 8/m samples on.
    template <int M>
    HALVO_INLINE void lane_q(std::size_t a0, std::size_t r, LaneVec& qr, LaneVec& qi) const {
        const std::size_t x = a0 + r;
        const float* const wr = sub.data() + (x % M) * sub_len + x / M;
        const float* const wi = wr + M * sub_len;
        const float* const gr = g.data() + r;
        constexpr std::size_t step = 16 / M, half = 8 / M;
        LaneVec t0 = lane_splat(gr[0]), t1 = lane_splat(gr[8]);
        LaneVec pr = t0 * lane_load(wr), pi = t0 * lane_load(wi);
        LaneVec hr = t1 * lane_load(wr + half), hi = t1 * lane_load(wi + half);
        const std::size_t n16 = k / 16;
        for (std::size_t t = 1; t < n16; ++t) {
            t0 = lane_splat(gr[16 * t]);
            t1 = lane_splat(gr[16 * t + 8]);
            pr = pr + t0 * lane_load(wr + t * step);
            pi = pi + t0 * lane_load(wi + t * step);
            hr = hr + t1 * lane_load(wr + t * step + half);
            hi = hi + t1 * lane_load(wi + t * step + half);
        }
        qr = pr + hr;
        qi = pi + hi;
    }

    // y of the kLanes outputs from a0 on: the tree over the Q, lane by lane.
    template <int M>
    HALVO_INLINE void lanes_y(std::size_t a0, LaneVec& yr, LaneVec& yi) const {
        LaneVec ar, ai, br4, bi4;
        lane_q<M>(a0, 0, ar, ai);
        lane_q<M>(a0, 4, br4, bi4);
        const LaneVec r0r = ar + br4, r0i = ai + bi4;
        lane_q<M>(a0, 2, ar, ai);
        lane_q<M>(a0, 6, br4, bi4);
        const LaneVec s0r = r0r + (ar + br4), s0i = r0i + (ai + bi4);
        lane_q<M>(a0, 1, ar, ai);
        lane_q<M>(a0, 5, br4, bi4);
        const LaneVec r1r = ar + br4, r1i = ai + bi4;
        lane_q<M>(a0, 3, ar, ai);
        lane_q<M>(a0, 7, br4, bi4);
        const LaneVec zero = lane_splat(0.0f);
        yr = (s0r + (r1r + (ar + br4))) + zero;
        yi = (s0i + (r1i + (ai + bi4))) + zero;
    }

    // The Q vectors of two complex outputs: taps ga over the window at
    // plane offset oa, taps gb over the one at ob.
    HALVO_INLINE FirQ4 pair_q(const float* ga, const float* gb, std::size_t oa, std::size_t ob) const {
        if (ga == gb && ob - oa == 8) return dot2_complex8<true>(ga, ga, oa, oa + 8);  // decimation 8: the second window is the first one vector on
#if defined(__AVX512F__)
        if (k >= kWide) return ga == gb ? dot2_complex<true>(ga, ga, oa, ob) : dot2_complex<false>(ga, gb, oa, ob);
#endif
        return ga == gb ? dot2_complex8<true>(ga, ga, oa, ob) : dot2_complex8<false>(ga, gb, oa, ob);
    }

    // The first N (2 or 4) outputs of fir_y4's y to out from o on.
    template <int N, class Out>
    HALVO_INLINE static void put_y(Out out, std::size_t o, f32x8 y) {
        const f32x4 re = fir_lo4(y), im = fir_hi4(y);
        if constexpr (std::is_same_v<Out, PlanarOut>) {
            __builtin_memcpy(out.re + o, &re, N * sizeof(float));
            __builtin_memcpy(out.im + o, &im, N * sizeof(float));
        } else {
            const f32x4 p0 = HALVO_SHUFFLE(re, im, 0, 4, 1, 5);
            __builtin_memcpy(&out[o].re, &p0, sizeof p0);
            if constexpr (N == 4) {
                const f32x4 p1 = HALVO_SHUFFLE(re, im, 2, 6, 3, 7);
                __builtin_memcpy(&out[o + 2].re, &p1, sizeof p1);
            }
        }
    }

    // One complex output: taps ga over the window at plane offset oa, to out[o].
    template <class Out>
    HALVO_INLINE void put1(Out out, std::size_t o, const float* ga, std::size_t oa) const {
        if constexpr (std::is_same_v<Out, PlanarOut>) {
            cf32 y;
            dot1_complex(ga, oa, y);
            out.re[o] = y.re;
            out.im[o] = y.im;
        } else {
            dot1_complex(ga, oa, out[o]);
        }
    }

    // Eight outputs (planes yr, yi) to out from o on.
    template <class Out>
    HALVO_INLINE static void put8(Out out, std::size_t o, f32x8 yr, f32x8 yi) {
        if constexpr (std::is_same_v<Out, PlanarOut>) {
            store8(out.re + o, yr);
            store8(out.im + o, yi);
        } else {
            const f32x8 r = part_order8(yr), i = part_order8(yi);
            store8(&out[o].re, join_lo8(r, i));
            store8(&out[o + 4].re, join_hi8(r, i));
        }
    }

    // The outputs from `ahead` on whose lane groups end before c, to out
    // from o on; returns how many.
    template <int M, class Out>
    HALVO_INLINE std::size_t run_lanes(std::size_t c, Out out, std::size_t o) {
        const std::size_t span = (kLanes - 1) * static_cast<std::size_t>(M);
        if (ahead + span >= c) return 0;
        split_planes<M>(hist() + c);
        std::size_t made = 0;
        for (; ahead + span < c; ahead += kLanes * M, made += kLanes) {
            LaneVec yr, yi;
            lanes_y<M>(static_cast<std::size_t>(ahead), yr, yi);
#if defined(__AVX512F__)
            put8(out, o + made, fir_lo8(yr), fir_lo8(yi));
            put8(out, o + made + 8, fir_hi8(yr), fir_hi8(yi));
#else
            put8(out, o + made, yr, yi);
#endif
        }
        return made;
    }

    // n input samples through fill(first, count, re_plane, im_plane) (the
    // planes' next count entries; im_plane null for a real engine); the
    // outputs, output_count(n) of them, to out: a cf32* or float* array, or
    // PlanarOut (complex outputs as two planes).
    template <class Out, class Fill>
    HALVO_INLINE void run(std::size_t n, Out out, Fill&& fill) {
        constexpr bool planar = std::is_same_v<Out, PlanarOut>;
        constexpr bool interleaved = std::is_same_v<Out, cf32*>;
        static_assert(planar || interleaved || std::is_same_v<Out, float*>);
        const std::size_t h = hist();
        std::size_t done = 0, o = 0;
        while (done < n) {
            const std::size_t c = std::min(chunk, n - done);
            fill(done, c, br.data() + h, complex ? bi.data() + h : nullptr);
            // Output with n0 = done + ahead has its window at plane offset ahead.
            // (The phase and the position are held in locals: as members
            // they went through memory on every step, a store-to-load chain
            // that took most of a short filter's time.)
            if constexpr (!planar && !interleaved) {
                int ph = phase;
                std::uint64_t ah = ahead;
                const float* const g0 = g.data();
                // An interpolator: from phase 0 on, eight inputs' outputs
                // at a time.
                if (m == 1 && l > 1 && l <= kLanePhases) {
                    while (ph != 0 && ah < c) {
                        float unused;
                        dot2_real(g0 + static_cast<std::size_t>(ph) * k, g0 + static_cast<std::size_t>(ph) * k,
                                  static_cast<std::size_t>(ah), static_cast<std::size_t>(ah), out[o], unused);
                        ++o;
                        advance(ph, ah);
                    }
                    for (; ah + 8 <= c; ah += 8) {
                        dot8_interpolate(static_cast<std::size_t>(ah), out + o);
                        o += 8 * static_cast<std::size_t>(l);
                    }
                }
                while (ah < c) {
                    std::size_t o4[4];
                    const float* g4[4];
                    int got = 0;
                    for (; got < 4 && ah < c; ++got) {
                        o4[got] = static_cast<std::size_t>(ah);
                        g4[got] = g0 + static_cast<std::size_t>(ph) * k;
                        advance(ph, ah);
                    }
                    if (got == 4) {
                        dot4_real(g4, o4, out + o);
                    } else {
                        for (int i = 0; i < got; ++i) {
                            float unused;
                            dot2_real(g4[i], g4[i], o4[i], o4[i], out[o + static_cast<std::size_t>(i)], unused);
                        }
                    }
                    o += static_cast<std::size_t>(got);
                }
                phase = ph;
                ahead = ah;
            } else {
                if (lanes()) o += run_lanes<2>(c, out, o);
                int ph = phase;
                std::uint64_t ah = ahead;
                const float* const g0 = g.data();
                // Outputs by pairs, and two pairs' trees ended together.
                while (ah < c) {
                    const std::size_t oa = static_cast<std::size_t>(ah);
                    const float* const ga = g0 + static_cast<std::size_t>(ph) * k;
                    advance(ph, ah);
                    if (ah >= c) {
                        put1(out, o, ga, oa);
                        o += 1;
                        break;
                    }
                    const std::size_t ob = static_cast<std::size_t>(ah);
                    const float* const gb = g0 + static_cast<std::size_t>(ph) * k;
                    advance(ph, ah);
                    const f32x8 u = fir_s2(pair_q(ga, gb, oa, ob));
                    if (ah < c) {
                        const std::size_t oc = static_cast<std::size_t>(ah);
                        const float* const gc = g0 + static_cast<std::size_t>(ph) * k;
                        advance(ph, ah);
                        if (ah < c) {
                            const std::size_t od = static_cast<std::size_t>(ah);
                            const float* const gd = g0 + static_cast<std::size_t>(ph) * k;
                            advance(ph, ah);
                            put_y<4>(out, o, fir_y4(u, fir_s2(pair_q(gc, gd, oc, od))));
                            o += 4;
                            continue;
                        }
                        put_y<2>(out, o, fir_y4(u, u));
                        put1(out, o + 2, gc, oc);
                        o += 3;
                        break;
                    }
                    put_y<2>(out, o, fir_y4(u, u));
                    o += 2;
                }
                phase = ph;
                ahead = ah;
            }
            ahead -= c;
            std::memmove(br.data(), br.data() + c, h * sizeof(float));
            if (complex) std::memmove(bi.data(), bi.data() + c, h * sizeof(float));
            done += c;
        }
    }
};

}  // namespace halvo::frontend
