// Decimation in one stage or two. A decimating filter of D (passband edge
// pass, stopband edge stop, at fs) may run as a short first stage that
// decimates by a divisor D1 of D, then the rest at fs/D1:
//
//   first:  lowpass_design(fs,    pass, fs/D1 - stop, A, 1), L = 1, M = D1
//   second: lowpass_design(fs/D1, pass, stop,         A, gain), L = l, M = D/D1
//
// The first stage's stopband starts at fs/D1 - stop, the lowest frequency
// that folds into the second stage's band below stop, so everything from
// stop on is at least A down after both stages, aliases included. The plan
// is the D1 (or none) with the fewest multiply-adds per input sample by the
// taps each stage would have (rounded up to 16 per phase); a tie keeps one
// stage. The second stage sees the first's outputs, rounded to float32, as
// its input; each stage computes in the order of polyphase.hpp. Output m is
// still made at input sample m*D.
#pragma once

#include <cmath>
#include <cstddef>
#include <type_traits>
#include <vector>

#include "design.hpp"
#include "polyphase.hpp"

namespace halvo::frontend {

inline double padded(double taps_per_phase) { return std::fmax(16.0, std::ceil(taps_per_phase / 16.0) * 16.0); }

// The first stage's decimation (1: one stage) for a filter of gain 1 at rate
// l*fs_in decimating by m (with l > 1 only when interpolating is set; else
// one stage); cost, if given, gets the plan's multiply-adds per input sample.
// The second stage interpolates by l and decimates by m/d1 at fs/d1.
inline int plan_first_stage(double fs, int l, int m, double pass, double stop, double stopband_db,
                            double* cost_out = nullptr, bool interpolating = false) {
    double best = 2.0 * padded(lowpass_length(l * fs, pass, stop, stopband_db) / l) * l / m;
    if (cost_out) *cost_out = best;
    if (l != 1 && !interpolating) return 1;
    // m's divisors 2 ... m-1 in increasing order (a tie keeps the smaller),
    // found by trial up to sqrt(m): the Receiver plans for thousands of
    // decimations, each up to kMaxFactor.
    std::vector<int> divisors, large;
    for (int q = 2; static_cast<long long>(q) * q <= m; ++q) {
        if (m % q != 0) continue;
        divisors.push_back(q);
        if (q != m / q) large.push_back(m / q);
    }
    divisors.insert(divisors.end(), large.rbegin(), large.rend());
    int best_d1 = 1;
    for (const int d1 : divisors) {
        const double stop1 = fs / d1 - stop;
        if (!(stop1 > pass && stop1 <= 0.5 * fs && stop <= 0.5 * fs / d1)) continue;
        const double n1 = lowpass_length(fs, pass, stop1, stopband_db);
        const double n2 = lowpass_length(l * fs / d1, pass, stop, stopband_db);
        const double cost = 2.0 * padded(n1) / d1 + 2.0 * padded(n2 / l) * l / m;
        if (cost < best) {
            best = cost;
            best_d1 = d1;
        }
    }
    if (cost_out) *cost_out = best;
    return best_d1;
}

template <bool Complex>
struct FirChain {
    using Sample = std::conditional_t<Complex, cf32, float>;
    int d1 = 1;                  // first stage's decimation; 1: no first stage
    PolyphaseFir first, second;  // first used only when d1 > 1

    // fs: input rate; the filter of the whole chain: l, m, pass, stop,
    // stopband_db, gain; interpolating: l > 1 may have a first stage too.
    static FirChain make(double fs, int l, int m, double pass, double stop, double stopband_db, double gain,
                         bool interpolating = false) {
        FirChain c;
        c.d1 = plan_first_stage(fs, l, m, pass, stop, stopband_db, nullptr, interpolating);
        if (c.d1 == 1) {
            c.second = PolyphaseFir::make(l, m, lowpass_design(l * fs, pass, stop, stopband_db, gain), Complex);
        } else {
            c.first = PolyphaseFir::make(1, c.d1, lowpass_design(fs, pass, fs / c.d1 - stop, stopband_db, 1.0), Complex);
            c.second = PolyphaseFir::make(l, m / c.d1, lowpass_design(l * fs / c.d1, pass, stop, stopband_db, gain),
                                          Complex);
        }
        return c;
    }

    HALVO_INLINE std::size_t output_count(std::size_t n) const {
        return d1 == 1 ? second.output_count(n) : second.output_count(first.output_count(n));
    }

    // Group delay in input samples (of the chain's input rate l*fs for l > 1).
    double delay_in() const {
        if (d1 == 1) return 0.5 * static_cast<double>(second.n_taps - 1);
        return second.l * 0.5 * static_cast<double>(first.n_taps - 1) + d1 * 0.5 * static_cast<double>(second.n_taps - 1);
    }

    // PolyphaseFir::quiet and skip_quiet for the chain: n samples of +0
    // through stages whose past samples are all +0.
    HALVO_INLINE bool quiet() const { return (d1 == 1 || first.quiet()) && second.quiet(); }
    HALVO_INLINE std::size_t skip_quiet(std::size_t n) {
        if (d1 == 1) return second.skip_quiet(n);
        return second.skip_quiet(first.skip_quiet(n));
    }

    // As PolyphaseFir::run: fill(first, count, re, im) gives the input.
    // Per chunk of input, the first stage runs inside the second stage's
    // fill and writes its outputs straight into the second stage's planes
    // (its chunk holds all of them: kFirChunk / d1 + 1 <= kFirChunk).
    template <class Fill>
    HALVO_INLINE void run(std::size_t n, Sample* out, Fill&& fill) {
        if (d1 == 1) {
            second.run(n, out, fill);
            return;
        }
        std::size_t done = 0, o = 0;
        while (done < n) {
            const std::size_t c = std::min(kFirChunk, n - done);
            const auto input = [&](std::size_t f, std::size_t cnt, float* re, float* im) HALVO_STAGE {
                fill(done + f, cnt, re, im);
            };
            const std::size_t k1 = first.output_count(c);
            if (k1 == 0) {
                first.run(c, static_cast<Sample*>(nullptr), input);  // no output: the planes only move on
            } else {
                const std::size_t k2 = second.output_count(k1);
                second.run(k1, out + o, [&](std::size_t, std::size_t, float* re, float* im) HALVO_STAGE {
                    if constexpr (Complex)
                        first.run(c, PlanarOut{re, im}, input);
                    else
                        first.run(c, re, input);
                });
                o += k2;
            }
            done += c;
        }
    }
};

}  // namespace halvo::frontend
