// Upconverter: the transmit mirror of ChannelSelector. Complex64 at fs in,
// complex64 at fs * interpolation out, the signal placed at offset_hz.
//
//   make(fs, interpolation, offset_hz, bandwidth_hz, stopband_db)
//   process<Isa>(const cf32* in, cf32* out, n)   out: n * interpolation samples
//   set_offset(hz)                               from the next output sample on, phase continuous
//   fs_out(), delay()                            output rate; group delay in output samples
//
// The input is interpolated by the engine of polyphase.hpp with
// L = interpolation, M = 1 and the prototype
//   lowpass_design(fs*I, bandwidth_hz/2, min(fs - bandwidth_hz/2, fs*I/2), stopband_db, I)
// (I = interpolation; the stopband starts at the first image of the
// passband), then output sample n (y) is mixed up by the rotating
// oscillator of nco.hpp, whose phase steps once per output sample:
//   (c, s) = RotatingNco's (c[n], s[n])
//   out.re = y.re*c - y.im*s;  out.im = y.im*c + y.re*s     (products rounded, then the sum)
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "channel_selector.hpp"
#include "design.hpp"
#include "nco.hpp"
#include "polyphase.hpp"

namespace halvo::frontend {

struct Upconverter {
    double fs = 1.0;
    int interpolation = 1;
    double offset_hz = 0.0;
    double bandwidth_hz = 0.0;
    double stopband_db = 70.0;
    RotatingNco osc;  // at the output rate
    PolyphaseFir fir;           // its planes, k and phases g (the loop reads them as gt)
    simd::LineVector<float> gt;      // phases in blocks of eight: gt[(b*k + j)*8 + lane] = g_{8b+lane}[j] (0 past the last phase)
    int zero_taps = 0;          // with k = 16: 8 when taps 0-7 of every phase are 0, else 4 when taps 0-3 are, else 0

    static Upconverter make(double fs, int interpolation, double offset_hz, double bandwidth_hz, double stopband_db = 70.0) {
        if (!(fs > 0.0 && std::isfinite(fs))) refuse("fs", fs, "finite and > 0");
        if (interpolation < 1 || interpolation > kMaxFactor)
            refuse("interpolation", interpolation, "an integer from 1 to " + std::to_string(kMaxFactor));
        const double high = fs * interpolation;
        if (!(std::fabs(offset_hz) <= 0.5 * high))
            refuse("offset_hz", offset_hz, "within +-fs*interpolation/2 = +-" + show(0.5 * high));
        if (!(bandwidth_hz > 0.0 && bandwidth_hz < fs)) refuse("bandwidth_hz", bandwidth_hz, "above 0 and below fs = " + show(fs));
        if (!(stopband_db >= 20.0 && stopband_db <= 140.0)) refuse("stopband_db", stopband_db, "from 20 to 140");
        const double pass = 0.5 * bandwidth_hz;
        Upconverter u{.fs = fs, .interpolation = interpolation, .offset_hz = offset_hz, .bandwidth_hz = bandwidth_hz,
                      .stopband_db = stopband_db, .osc = {},
                      .fir = PolyphaseFir::make(interpolation, 1,
                                                lowpass_design(high, pass, std::fmin(fs - pass, 0.5 * high), stopband_db,
                                                               static_cast<double>(interpolation)),
                                                true),
                      .gt = {}};
        u.osc.set_step(nco_step(offset_hz, high));
        const std::size_t k = u.fir.k, blocks = (static_cast<std::size_t>(interpolation) + 7) / 8;
        u.gt.assign(blocks * k * 8, 0.0f);
        for (std::size_t p = 0; p < static_cast<std::size_t>(interpolation); ++p)
            for (std::size_t j = 0; j < k; ++j) u.gt[((p / 8) * k + j) * 8 + p % 8] = u.fir.g[p * k + j];
        std::size_t zeros = k == 16 ? 8 : 0;  // taps 0 .. zeros-1 of every phase are 0
        for (std::size_t p = 0; p < static_cast<std::size_t>(interpolation); ++p)
            for (std::size_t j = 0; j < zeros; ++j)
                if (u.fir.g[p * k + j] != 0.0f) zeros = j;
        u.zero_taps = zeros == 8 ? 8 : zeros >= 4 ? 4 : 0;
        return u;
    }

    void set_offset(double hz) {
        const double high = fs * interpolation;
        if (!(std::fabs(hz) <= 0.5 * high)) refuse("offset_hz", hz, "within +-fs*interpolation/2 = +-" + show(0.5 * high));
        offset_hz = hz;
        osc.set_step(nco_step(hz, high));
    }

    double fs_out() const { return fs * interpolation; }
    double delay() const { return 0.5 * static_cast<double>(fir.n_taps - 1); }
    HALVO_INLINE std::size_t output_count(std::size_t n) const { return n * static_cast<std::size_t>(interpolation); }

    // Each input sample gives all I phases from one window: eight phases
    // per vector, lane = phase, every lane the order of polyphase.hpp.
    template <class Isa>
    void process(const cf32* in, cf32* out, std::size_t n) {
        const std::size_t h = fir.hist();
        float* re = fir.br.data();
        float* im = fir.bi.data();
        cf32* o = out;
        cf32* const end = out + output_count(n);
        for (std::size_t done = 0; done < n;) {
            const std::size_t c = std::min(fir.chunk, n - done);
            for (std::size_t i = 0; i < c; ++i) {
                re[h + i] = in[done + i].re;
                im[h + i] = in[done + i].im;
            }
            // Taps 0 .. zero_taps-1 all 0: their products are +-0 while
            // the windows hold finite samples, and a sum started from +0
            // is unchanged by them, so they are not multiplied (bits
            // below). An infinity or a NaN in the windows (history
            // included) makes 0 * x a NaN: such chunks take every tap.
            const bool finite =
                zero_taps > 0 && !simd::any_non_finite<Isa>(re, h + c) && !simd::any_non_finite<Isa>(im, h + c);
            if (finite && zero_taps == 8)
                o = run<16, 8>(re, im, c, o, end);
            else if (finite)
                o = run<16, 4>(re, im, c, o, end);
            else if (fir.k == 16)  // the common short design, its loops unrolled
                o = run<16, 0>(re, im, c, o, end);
            else
                o = run<0, 0>(re, im, c, o, end);
            std::memmove(re, re + c, h * sizeof(float));
            std::memmove(im, im + c, h * sizeof(float));
            done += c;
        }
        mix_up(osc, out, output_count(n));
    }

    // The outputs of the c inputs whose windows start at wr, wi, from o on;
    // returns the end of what was written.
    template <std::size_t K, std::size_t Z>
    HALVO_INLINE cf32* run(const float* wr, const float* wi, std::size_t c, cf32* o, const cf32* end) const {
        const std::size_t step = static_cast<std::size_t>(interpolation);
        std::size_t i = 0;
        if (step < 8)  // fewer phases than lanes: eight inputs per vector instead
            for (; i + 8 <= c; i += 8, o += 8 * step) inputs8<K, Z>(wr + i, wi + i, o);
        for (; i < c; ++i, o += step) phases<K, Z>(wr + i, wi + i, o, end);
        return o;
    }

    // The I outputs of the window wr, wi (k samples, oldest first) to y;
    // K: k when known at compile time, else 0; Z: taps 0 .. Z-1 are all 0
    // and the windows finite, so those taps are not multiplied. A last block of fewer than
    // eight phases is stored whole where the output has room up to end:
    // the extra lanes land on the next sample's outputs, which that sample
    // then writes.
    template <std::size_t K, std::size_t Z>
    HALVO_INLINE void phases(const float* wr, const float* wi, cf32* y, const cf32* end) const {
        const std::size_t k = K ? K : fir.k, total = static_cast<std::size_t>(interpolation);
        for (std::size_t first = 0; first < total; first += 8) {
            const float* g = gt.data() + (first / 8) * k * 8;
            // P[l] over the taps j = l, l+16, ...; then the fixed tree.
            // Each P[l] starts from its first product instead of from +0:
            // +0 + x differs from x only when x is -0, so the sums differ
            // only in the sign of an exact zero, and the tree's result is
            // -0 exactly when every product was -0. One +0 added to the
            // result (below) gives the bits of the sums started from +0,
            // which are never -0, for one add per eight phases instead of
            // one per tap.
            auto p = [&](std::size_t l, f32x8& pr, f32x8& pi) HALVO_STAGE {
                const f32x8 t0 = load8(g + l * 8);
                f32x8 ar = t0 * splat8(wr[l]), ai = t0 * splat8(wi[l]);
                for (std::size_t j = l + 16; j < k; j += 16) {
                    const f32x8 t = load8(g + j * 8);
                    ar = ar + t * splat8(wr[j]);
                    ai = ai + t * splat8(wi[j]);
                }
                pr = ar;
                pi = ai;
            };
            f32x8 sr, si;
            tree<1, Z>(p, 0, sr, si);
            const f32x8 zero = splat8(0.0f);
            const f32x8 yr = part_order8(sr + zero), yi = part_order8(si + zero);
            if (end - (y + first) >= 8) {
                store8(&y[first].re, join_lo8(yr, yi));
                store8(&y[first + 4].re, join_hi8(yr, yi));
            } else {
                alignas(32) cf32 tmp[8];
                store8(&tmp[0].re, join_lo8(yr, yi));
                store8(&tmp[4].re, join_hi8(yr, yi));
                for (std::size_t i = 0; first + i < total; ++i) y[first + i] = tmp[i];
            }
        }
    }

    // The I outputs of each of eight consecutive inputs, whose windows start
    // at wr, wi (input t's at wr + t), to y: one phase per pass, lane t =
    // input t. Each lane makes the products, partial sums and tree that
    // phases() makes in that phase's lane for that input, in the same
    // order, so the bits are the same; where the interpolation is below
    // eight, phases() would leave lanes idle and this fills them.
    template <std::size_t K, std::size_t Z>
    HALVO_INLINE void inputs8(const float* wr, const float* wi, cf32* y) const {
        const std::size_t k = K ? K : fir.k, total = static_cast<std::size_t>(interpolation);
        const f32x8 zero = splat8(0.0f);
        for (std::size_t ph = 0; ph < total; ++ph) {
            const float* g = fir.g.data() + ph * k;
            auto p = [&](std::size_t l, f32x8& pr, f32x8& pi) HALVO_STAGE {
                const f32x8 t0 = splat8(g[l]);
                f32x8 ar = t0 * load8(wr + l), ai = t0 * load8(wi + l);
                for (std::size_t j = l + 16; j < k; j += 16) {
                    const f32x8 t = splat8(g[j]);
                    ar = ar + t * load8(wr + j);
                    ai = ai + t * load8(wi + j);
                }
                pr = ar;
                pi = ai;
            };
            f32x8 sr, si;
            tree<1, Z>(p, 0, sr, si);
            // Interleaved in registers (the pairs of lo hold inputs 0 1 4 5,
            // those of hi 2 3 6 7), then each pair stored straight from its
            // register: through an array on the stack, every store of the
            // sums waited to be read back as single floats.
            const f32x8 yr = sr + zero, yi = si + zero;
            const f32x8 lo = join_lo8(yr, yi), hi = join_hi8(yr, yi);
            const auto put = [&](std::size_t t, const f32x8& v, std::size_t pair) HALVO_STAGE {
                std::memcpy(&y[t * total + ph], reinterpret_cast<const char*>(&v) + 8 * pair, 8);
            };
            put(0, lo, 0);
            put(1, lo, 1);
            put(4, lo, 2);
            put(5, lo, 3);
            put(2, hi, 0);
            put(3, hi, 1);
            put(6, hi, 2);
            put(7, hi, 3);
        }
    }

    // The fixed tree over the partial sums p(l): node (l, d) is p(l) at
    // d = 16, else node (l, 2d) + node (l + d, 2d); the sum is node (0, 1).
    // Z: p(l) for l < Z is +0 (taps 0 .. Z-1 are 0, the window finite), so
    // node (l, 8) = +0 + p(l + 8) is p(l + 8) there but for the sign of an
    // exact zero, which the +0 added to the sum settles as above.
    template <std::size_t D, std::size_t Z, class P>
    HALVO_INLINE static void tree(P& p, std::size_t l, f32x8& xr, f32x8& xi) {
        if (D == 8 && l < Z) {
            p(l + 8, xr, xi);
        } else if constexpr (D == 16) {
            p(l, xr, xi);
        } else {
            f32x8 ar, ai, br, bi;
            tree<2 * D, Z>(p, l, ar, ai);
            tree<2 * D, Z>(p, l + D, br, bi);
            xr = ar + br;
            xi = ai + bi;
        }
    }

    // y = y times the oscillator, in place, each NaN written as the one
    // quiet NaN (canonical_nan.hpp).
    HALVO_INLINE static void mix_up(RotatingNco& o, cf32* y, std::size_t n) {
        if (nco_at_rest(o)) {  // 0 Hz: (c, s) = (1, +0), the same bits
            mix_at_rest(y, n);
            nco_rest(o, n);
            return;
        }
        nco_run(
            o, n,
            [&](std::size_t i, float c, float s) HALVO_STAGE {
                const float yr = y[i].re, yi = y[i].im;
                // opaque: keeps GCC from fusing the pair into vfmaddsub (see fp.hpp)
                y[i].re = simd::canonical(yr * c - opaque(yi * s));
                y[i].im = simd::canonical(yi * c + opaque(yr * s));
            },
            [&](std::size_t i, f32x8 c, f32x8 s) HALVO_STAGE {
                const f32x8 lo = load8(&y[i].re), hi = load8(&y[i + 4].re);
                const f32x8 yr = evens8(lo, hi), yi = odds8(lo, hi);
                const f32x8 ore = canonical8(yr * c - yi * s), oim = canonical8(yi * c + yr * s);
                store8(&y[i].re, join_lo8(ore, oim));
                store8(&y[i + 4].re, join_hi8(ore, oim));
            });
    }

    // mix_up with (c, s) = (1, +0): out.re = y.re - y.im*(+0), out.im = y.im + y.re*(+0).
    HALVO_INLINE static void mix_at_rest(cf32* y, std::size_t n) {
        const f32x8 zero = splat8(0.0f);
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            // Interleaved pairs (re, im): re - im*0 and im + re*0 in one
            // vector, with the pairs swapped for the products.
            const f32x8 v = load8(&y[i].re);
            const f32x8 p = swap_pairs8(v) * zero;
            store8(&y[i].re, canonical8(even_odd8(v - p, v + p)));
        }
        for (; i < n; ++i) {
            const float yr = y[i].re, yi = y[i].im;
            y[i].re = simd::canonical(yr - opaque(yi * 0.0f));
            y[i].im = simd::canonical(yi + opaque(yr * 0.0f));
        }
    }
};

}  // namespace halvo::frontend
