// ChannelSelector: one channel out of a wideband complex stream.
//
//   make(fs, offset_hz, decimation, bandwidth_hz, transition_hz, stopband_db)
//     transition_hz NaN: the default, min(fs_out - bandwidth_hz, (fs - bandwidth_hz) / 2)
//     (stopband edge at fs_out - bandwidth_hz/2: nothing aliases into the passband)
//   process<Isa>(const cf32* in, cf32* out, n)   out: output_count(n) samples
//   set_offset(hz)                               from the next input sample on, phase continuous
//   fs_out(), delay()                            output rate; group delay in output samples
//
// Input sample n is mixed down by the rotating oscillator of nco.hpp
// (phase phi[n] = phi[n-1] + inc, inc = nco_step(offset_hz, fs), phi[0] = 0;
// anchors every 64 samples of the stream and for 8 samples after a retune;
// at rest, tuned to 0 Hz from the start, (1, +0) without the oscillator):
//   (c, s) = RotatingNco's (c[n], s[n])
//   z.re = x.re*c + x.im*s;  z.im = x.im*c - x.re*s      (products rounded, then the sum)
// then low-pass filtered (passband edge bandwidth_hz/2, stopband edge
// bandwidth_hz/2 + transition_hz, stopband_db) and decimated, in one stage
// or two (chain.hpp): output m is taken at input sample m*decimation.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "../../simd/ask_ahead.hpp"
#include "design.hpp"
#include "nco.hpp"
#include "chain.hpp"
#include "polyphase.hpp"

namespace halvo::frontend {

inline constexpr int kMaxFactor = 1 << 16;  // decimation and interpolation limit

struct ChannelSelector {
    double fs = 1.0;
    double offset_hz = 0.0;
    int decimation = 1;
    double bandwidth_hz = 0.0;
    double transition_hz = 0.0;
    double stopband_db = 70.0;
    RotatingNco osc;  // at the input rate
    FirChain<true> fir;

    static double default_transition(double fs, int decimation, double bandwidth_hz) {
        const double fs_out = fs / decimation;
        return std::fmin(fs_out - bandwidth_hz, 0.5 * (fs - bandwidth_hz));
    }

    static ChannelSelector make(double fs, double offset_hz, int decimation, double bandwidth_hz,
                                double transition_hz = NAN, double stopband_db = 70.0) {
        if (!(fs > 0.0 && std::isfinite(fs))) refuse("fs", fs, "finite and > 0");
        if (decimation < 1 || decimation > kMaxFactor)
            refuse("decimation", decimation, "an integer from 1 to " + std::to_string(kMaxFactor));
        check_offset("offset_hz", offset_hz, fs);
        const double fs_out = fs / decimation;
        if (!(bandwidth_hz > 0.0 && bandwidth_hz < fs_out))
            refuse("bandwidth_hz", bandwidth_hz, "above 0 and below fs/decimation = " + show(fs_out));
        if (std::isnan(transition_hz)) transition_hz = default_transition(fs, decimation, bandwidth_hz);
        else if (!(transition_hz > 0.0 && 0.5 * bandwidth_hz + transition_hz <= 0.5 * fs))
            refuse("transition_hz", transition_hz, "above 0 and at most (fs - bandwidth_hz)/2 = " + show(0.5 * (fs - bandwidth_hz)));
        if (!(stopband_db >= 20.0 && stopband_db <= 140.0)) refuse("stopband_db", stopband_db, "from 20 to 140");
        const double pass = 0.5 * bandwidth_hz;
        ChannelSelector c{.fs = fs, .offset_hz = offset_hz, .decimation = decimation, .bandwidth_hz = bandwidth_hz,
                          .transition_hz = transition_hz, .stopband_db = stopband_db, .osc = {},
                          .fir = FirChain<true>::make(fs, 1, decimation, pass, pass + transition_hz, stopband_db, 1.0)};
        c.osc.set_step(nco_step(offset_hz, fs));
        return c;
    }

    void set_offset(double hz) {
        check_offset("offset_hz", hz, fs);
        offset_hz = hz;
        osc.set_step(nco_step(hz, fs));
    }

    double fs_out() const { return fs / decimation; }
    double transition() const { return transition_hz; }
    double delay() const { return fir.delay_in() / decimation; }
    HALVO_INLINE std::size_t output_count(std::size_t n) const { return fir.output_count(n); }

    // AskAhead: the mixer asks for the input 32 KiB on as it goes
    // (simd::ask_ahead); a caller that has its own way to do that turns it off.
    template <class Isa, bool AskAhead = true>
    void process(const cf32* in, cf32* out, std::size_t n) {
        const std::size_t count = output_count(n);
        fir.run(n, out, [&](std::size_t first, std::size_t count, float* zr, float* zi) HALVO_STAGE {
            mix_down<AskAhead>(osc, in + first, zr, zi, count);
        });
        simd::canonicalise_nans<Isa>(reinterpret_cast<float*>(out), 2 * count);
    }

    // z = x times the conjugate oscillator, into planes.
    template <bool AskAhead>
    HALVO_INLINE static void mix_down(RotatingNco& o, const cf32* x, float* zr, float* zi, std::size_t n) {
        if (nco_at_rest(o)) {  // 0 Hz: (c, s) = (1, +0), the same bits
            mix_at_rest<AskAhead>(x, zr, zi, n);
            nco_rest(o, n);
            return;
        }
        nco_run<true>(
            o, n,
            [&](std::size_t i, float c, float s) HALVO_STAGE {
                const float xr = x[i].re, xi = x[i].im;
                zr[i] = xr * c + opaque(xi * s);
                zi[i] = xi * c - opaque(xr * s);
            },
            [&](std::size_t i, f32x8 c, f32x8 s) HALVO_STAGE {
                if constexpr (AskAhead) simd::ask_ahead(x + i);  // eight samples: one cache line
                f32x8 xr, xi;
                planes8(x + i, xr, xi);
                store8(zr + i, xr * c + xi * s);
                store8(zi + i, xi * c - xr * s);
            });
    }

    // Eight samples at x as planes, in sample order: samples 0 1 4 5 and
    // 2 3 6 7 loaded as two vectors (128-bit halves: a load and an insert
    // from memory), so that one shuffle each gives the real and the
    // imaginary parts in order; loaded whole, they took four shuffles
    // (all on one port) where the mixer runs at its instruction count.
    HALVO_INLINE static void planes8(const cf32* x, f32x8& xr, f32x8& xi) {
        const f32x8 a = load_halves8(&x[0].re, &x[4].re), b = load_halves8(&x[2].re, &x[6].re);
        xr = evens8(a, b);
        xi = odds8(a, b);
    }

    // mix_down with (c, s) = (1, +0): z.re = x.re + x.im*(+0), z.im = x.im - x.re*(+0).
    template <bool AskAhead>
    HALVO_INLINE static void mix_at_rest(const cf32* x, float* zr, float* zi, std::size_t n) {
        const f32x8 zero = splat8(0.0f);
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            if constexpr (AskAhead) simd::ask_ahead(x + i);
            f32x8 xr, xi;
            planes8(x + i, xr, xi);
            store8(zr + i, xr + xi * zero);
            store8(zi + i, xi - xr * zero);
        }
        for (; i < n; ++i) {
            const float xr = x[i].re, xi = x[i].im;
            zr[i] = xr + opaque(xi * 0.0f);
            zi[i] = xi - opaque(xr * 0.0f);
        }
    }
};

}  // namespace halvo::frontend
