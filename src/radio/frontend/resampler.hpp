// Resampler: rational resampling of a complex64 (ResamplerT<true>) or
// float32 (ResamplerT<false>) stream.
//
//   make(fs_in, fs_out, bandwidth, stopband_db)
//   process<Isa>(const Sample* in, Sample* out, n)   out: output_count(n) samples
//   l, m, delay()     fs_out/fs_in = l/m in lowest terms; group delay in output samples
//
// fs_out/fs_in is taken as the fraction l/m (l, m <= 65536) nearest to it
// within a relative 1e-12; there is none, the ratio is refused. With
// f_low = min(fs_in, fs_out) / 2, the prototype is
//   lowpass_design(l*fs_in, bandwidth*f_low, min(2*f_low - bandwidth*f_low, l*fs_in/2), stopband_db, l)
// (gain l: each of the l phases has unit gain at DC), run by the engine of
// polyphase.hpp with L = l, M = m (for l = 1 maybe in two stages, chain.hpp,
// each designed for the same edges): output k is made when input sample
// floor(k*m/l) arrives, so the outputs of a call follow from the samples
// seen so far, never from the block sizes. The stopband starts where the
// first alias or image of the passband would fall: nothing reaches the
// passband; the band between the passband and f_low may hold an attenuated
// image of the band between f_low and the stopband edge.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "../../simd/ask_ahead.hpp"
#include "../rate_count.hpp"
#include "design.hpp"
#include "chain.hpp"
#include "polyphase.hpp"

namespace halvo::frontend {

inline constexpr long long kMaxRatioTerm = 65536;

// A decimating resampler's m may go beyond kMaxRatioTerm when a first stage
// takes it below (10 MS/s -> 44.1 kHz: 441/100000, 40 then 441/2500).
inline constexpr long long kMaxChainedTerm = 1LL << 30;

// l/m = ratio within a relative 1e-12, l at most kMaxRatioTerm and m at
// most max_m, by continued fractions; false when there is no such fraction.
inline bool rational_ratio(double ratio, long long& l, long long& m, long long max_m = kMaxRatioTerm) {
    long long p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    double x = ratio;
    for (int it = 0; it < 64; ++it) {
        const double a = std::floor(x);
        if (a > static_cast<double>(std::max(kMaxRatioTerm, max_m)) * 2) return false;
        const long long ai = static_cast<long long>(a);
        const long long p2 = ai * p1 + p0, q2 = ai * q1 + q0;
        if (p2 > kMaxRatioTerm || q2 > max_m) return false;
        p0 = p1;
        q0 = q1;
        p1 = p2;
        q1 = q2;
        if (std::fabs(static_cast<double>(p1) / static_cast<double>(q1) - ratio) <= 1e-12 * ratio) {
            l = p1;
            m = q1;
            return true;
        }
        const double frac = x - a;
        if (frac <= 0.0) return false;
        x = 1.0 / frac;
    }
    return false;
}

template <bool Complex>
struct ResamplerT {
    using Sample = std::conditional_t<Complex, cf32, float>;
    double fs_in = 1.0;
    double fs_out = 1.0;
    double bandwidth = 0.9;
    double stopband_db = 70.0;
    int l = 1, m = 1;
    FirChain<Complex> fir;
    // With l > 1 and a first stage, output k can be made before input
    // sample floor(k*m/l) has arrived: its newest first-stage sample is
    // j = floor(k*(m/d1)/l), made at input sample j*d1 <= floor(k*m/l). Such
    // outputs wait in `early` until it has, so after n samples there are
    // still ceil(n*l/m) outputs in all, in any split.
    radio::RateCount rate;
    std::vector<Sample> early;  // made, not yet due (the first n_early); sized by make
    std::size_t n_early = 0;
    std::vector<Sample> tail;   // a call's last outputs, before they go out or wait; sized by make

    static ResamplerT make(double fs_in, double fs_out, double bandwidth = 0.9, double stopband_db = 70.0) {
        return make_plan(fs_in, fs_out, bandwidth, stopband_db, true);
    }

    // interpolating: l > 1 may run a first decimating stage (the class's
    // own streams and the transmitter's audio; the receiver's audio
    // resampler keeps one stage: its quiet-chunk skip needs nothing waiting).
    static ResamplerT make_plan(double fs_in, double fs_out, double bandwidth, double stopband_db, bool interpolating) {
        if (!(fs_in > 0.0 && std::isfinite(fs_in))) refuse("fs_in", fs_in, "finite and > 0");
        if (!(fs_out > 0.0 && std::isfinite(fs_out))) refuse("fs_out", fs_out, "finite and > 0");
        if (!(bandwidth > 0.0 && bandwidth < 1.0)) refuse("bandwidth", bandwidth, "above 0 and below 1");
        if (!(stopband_db >= 20.0 && stopband_db <= 140.0)) refuse("stopband_db", stopband_db, "from 20 to 140");
        long long l = 0, m = 0;
        const auto no_ratio = [&] {
            refuse("fs_out", fs_out, "a ratio l/m of fs_in = " + show(fs_in) + " with l and m at most " +
                                         std::to_string(kMaxRatioTerm));
        };
        const double f_low = 0.5 * std::fmin(fs_in, fs_out);
        const double pass = bandwidth * f_low;
        if (!rational_ratio(fs_out / fs_in, l, m)) {
            // m beyond the limit: only where a first stage leaves at most the limit.
            if (!interpolating || !rational_ratio(fs_out / fs_in, l, m, kMaxChainedTerm)) no_ratio();
            const double high = static_cast<double>(l) * fs_in;
            const int d1 = plan_first_stage(fs_in, static_cast<int>(l), static_cast<int>(m), pass,
                                            std::fmin(2.0 * f_low - pass, 0.5 * high), stopband_db, nullptr, true);
            if (m / d1 > kMaxRatioTerm || d1 > kMaxRatioTerm) no_ratio();
        }
        ResamplerT r;
        r.fs_in = fs_in;
        r.fs_out = fs_out;
        r.bandwidth = bandwidth;
        r.stopband_db = stopband_db;
        r.l = static_cast<int>(l);
        r.m = static_cast<int>(m);
        const double high = static_cast<double>(l) * fs_in;
        r.fir = FirChain<Complex>::make(fs_in, r.l, r.m, pass, std::fmin(2.0 * f_low - pass, 0.5 * high), stopband_db,
                                        static_cast<double>(l), interpolating);
        r.rate = radio::RateCount::make(static_cast<std::uint64_t>(l), static_cast<std::uint64_t>(m));
        if (r.holds()) {
            // Outputs made early: those of input time in [n, n - 1 + d1) after
            // n samples, at most ceil((d1 - 1) * l / m) + 1; a call's tail adds
            // what one input sample can complete, ceil(l / (m / d1)).
            const std::size_t d1 = static_cast<std::size_t>(r.fir.d1), m2 = static_cast<std::size_t>(r.m) / d1;
            const std::size_t most = (d1 * static_cast<std::size_t>(l) + static_cast<std::size_t>(m) - 1) /
                                         static_cast<std::size_t>(m) + 1 + (static_cast<std::size_t>(l) + m2 - 1) / m2;
            r.early.resize(most + 4);
            r.tail.resize(most + 4);
        }
        return r;
    }

    double delay() const { return fir.delay_in() / m; }
    int interpolation() const { return l; }
    int decimation() const { return m; }
    HALVO_INLINE bool holds() const { return l > 1 && fir.d1 > 1; }
    HALVO_INLINE std::size_t output_count(std::size_t n) const {
        return holds() ? rate.output_count(n) : fir.output_count(n);
    }

    // Whether the past samples are all +0, and n samples of +0 through
    // such a resampler: output_count(n) outputs of +0, for the caller to
    // write (FirChain::skip_quiet). Never quiet while outputs wait.
    HALVO_INLINE bool quiet() const { return !holds() && fir.quiet(); }
    HALVO_INLINE std::size_t skip_quiet(std::size_t n) { return fir.skip_quiet(n); }

    // Input sample x into entry i of the planes (im is null for a real
    // resampler: never offset).
    HALVO_INLINE static void split(const Sample& x, float* re, float* im, std::size_t i) {
        if constexpr (Complex) {
            re[i] = x.re;
            im[i] = x.im;
        } else {
            (void)im;
            re[i] = x;
        }
    }

    template <class Isa>
    void process(const Sample* in, Sample* out, std::size_t n) {
        const std::size_t made = output_count(n);
        if (holds()) {
            hold<Isa>(in, out, n, made);
        } else {
            filter<Isa>(in, out, n);
        }
        simd::canonicalise_nans<Isa>(reinterpret_cast<float*>(out), (Complex ? 2 : 1) * made);
    }

    // process with outputs waiting: `due` go out, the waiting ones first,
    // then the new ones; the rest wait. The input's longest head whose
    // outputs all go out is filtered straight into out, the rest into
    // `tail` (a few outputs: those made up to d1 input samples early).
    template <class Isa>
    void hold(const Sample* in, Sample* out, std::size_t n, std::size_t due) {
        rate.seen += n;
        const std::size_t old = n_early < due ? n_early : due;
        if (old > 0) {  // (out may be null when nothing is due)
            std::memcpy(out, early.data(), old * sizeof(Sample));
            std::memmove(early.data(), early.data() + old, (n_early - old) * sizeof(Sample));
            n_early -= old;
        }
        const std::size_t want = due - old;
        std::size_t lo = 0, hi = n;  // the largest head with at most `want` outputs
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo + 1) / 2;
            if (fir.output_count(mid) <= want)
                lo = mid;
            else
                hi = mid - 1;
        }
        const std::size_t c1 = fir.output_count(lo);
        filter<Isa>(in, out + old, lo);
        // The rest: every due output has been made (want - c1 <= c2, the
        // chain is never late), and what is left fits `early` (make's bound).
        const std::size_t c2 = fir.output_count(n - lo);
        filter<Isa>(in + lo, tail.data(), n - lo);
        const std::size_t now = want - c1;
        if (now > 0) std::memcpy(out + old + c1, tail.data(), now * sizeof(Sample));
        if (c2 > now) std::memcpy(early.data() + n_early, tail.data() + now, (c2 - now) * sizeof(Sample));
        n_early += c2 - now;
    }

    // The chain over n input samples: fir.output_count(n) outputs to out.
    template <class Isa>
    void filter(const Sample* in, Sample* out, std::size_t n) {
        fir.run(n, out, [&](std::size_t first, std::size_t count, float* re, float* im) HALVO_STAGE {
            // A cache line at a time, the line 32 KiB on asked for as it goes.
            constexpr std::size_t line = 64 / sizeof(Sample);
            const Sample* x = in + first;
            std::size_t i = 0;
            for (; i + line <= count; i += line) {
                simd::ask_ahead(x + i);
                for (std::size_t j = i; j < i + line; ++j) split(x[j], re, im, j);
            }
            for (; i < count; ++i) split(x[i], re, im, i);
        });
    }
};

using Resampler = ResamplerT<true>;
using RealResampler = ResamplerT<false>;

}  // namespace halvo::frontend
