// Receiver: complex64 at fs in, float32 audio at audio_fs out, one stage
// after the other in one call:
//
//   ChannelSelector (fs -> fs_ch = fs / decimation, centred on the channel)
//   -> PowerSquelch (when squelch_db is given)
//   -> demodulator at fs_ch -> RealResampler (fs_ch -> audio_fs, when they differ)
//   -> Deemphasis (nbfm, wbfm) or Agc (am, usb, lsb, cw) at audio_fs
//
// Modes and their demodulators (halvo's own, run on the channel):
//   nbfm, wbfm  PmQuadratureDemod with k = fs_ch / (2 pi deviation_hz):
//               full deviation comes out as +-1; audio low-pass at the
//               audio band (6 kHz: flat to 3 kHz; 15 kHz)
//   pm          the phase itself, fast_atan2(im, re) / deviation (radians)
//   am          AmEnvelopeDemod, then Agc
//   usb, lsb    SsbProductDemod on a channel centred bandwidth/2 above
//               (usb) or below (lsb) the dial frequency offset_hz, the BFO
//               on the suppressed carrier; then Agc
//   cw          SsbProductDemod with its BFO cw_pitch_hz below the carrier:
//               the carrier comes out as a tone at cw_pitch_hz; then Agc
//
// The demodulators run through the subnormal guard of kernels/guard.hpp, as
// halvo_sdr's classes do. For nbfm and wbfm the squelch, the demodulator and
// the de-emphasis run in one pass per chunk (process_fm) wherever none of
// them would take its guarded steps; the bits are those of the stages run
// one after the other.
//
// Start-up: the channel filter starts from zeros and the demodulators from
// their initial state. The first `settle` channel samples (the channel
// filter's length and 2 ms) are demodulated as usual; after them the DC
// blocker of am/usb/lsb/cw forgets its output (its y1 is set to 0, so the
// level reached counts as DC from then on), and the audio samples made
// before then (`mute` of them) come out as exact zeros; they are zeroed
// before the AGC, so it starts on the settled audio.
//
// Every count follows from the samples seen so far: after n input samples
// there are exactly ceil(n * audio_fs / fs) audio samples (audio sample j
// belongs to input time j * fs / audio_fs), so any split of the input gives
// the same concatenated output. Work buffers are fixed at
// construction; a call of any length uses no other memory.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "../demodulate/am.hpp"
#include "../demodulate/pm.hpp"
#include "../demodulate/ssb.hpp"
#include "../dsp/fast_atan2.hpp"
#include "../kernels/guard.hpp"
#include "audio/agc.hpp"
#include "audio/emphasis.hpp"
#include "audio/squelch.hpp"
#include "frontend/channel_selector.hpp"
#include "frontend/resampler.hpp"
#include "rate_count.hpp"

namespace halvo::radio {

enum class Mode { am, usb, lsb, cw, nbfm, wbfm, pm };

inline constexpr const char* kModeNames[] = {"am", "usb", "lsb", "cw", "nbfm", "wbfm", "pm"};  // Mode's order

inline Mode parse_mode(const std::string& s) {
    for (int i = 0; i < 7; ++i)
        if (s == kModeNames[i]) return static_cast<Mode>(i);
    throw ArgumentError("mode must be one of 'am', 'usb', 'lsb', 'cw', 'nbfm', 'wbfm', 'pm', got '" + s + "'");
}

inline const char* mode_name(Mode m) { return kModeNames[static_cast<int>(m)]; }

// The name of the mode at `index` in Mode's order (the bindings' constructors
// take the index; the Python layer maps the name).
inline const char* mode_name_at(int index) {
    if (index < 0 || index > 6) throw ArgumentError("mode index must be from 0 to 6, got " + std::to_string(index));
    return kModeNames[index];
}

// Per-mode defaults: channel bandwidth, deviation (Hz; radians for pm),
// de-emphasis time constant (NaN: none), audio band of the demodulator.
struct ModeDefaults {
    double bandwidth_hz;
    double deviation_hz;
    double tau_us;
    double audio_bw_hz;
};

inline ModeDefaults mode_defaults(Mode m) {
    switch (m) {
        case Mode::am: return {10000.0, NAN, NAN, 5000.0};
        case Mode::usb:
        case Mode::lsb: return {2800.0, NAN, NAN, 3000.0};
        case Mode::cw: return {500.0, NAN, NAN, 0.0};
        // nbfm's demodulator low-pass (a Butterworth pair, -6 dB at 0.9 x
        // the audio band) sits at 6 kHz so that the voice band up to 3 kHz
        // comes out within 0.75 dB of the de-emphasis alone; at 3 kHz it cut
        // a 2.3 kHz tone by 3.6 dB.
        case Mode::nbfm: return {16000.0, 5000.0, 75.0, 6000.0};
        case Mode::wbfm: return {200000.0, 75000.0, 75.0, 15000.0};
        case Mode::pm: return {16000.0, 1.0, NAN, 3000.0};
    }
    return {};
}

// The deviation a mode runs with: deviation_hz, or the mode's default where
// it is NaN; for nbfm and wbfm in Hz, above 0 and at most fs/2, for pm in
// radians, above 0 and at most 3.15; NaN for the other modes.
inline double mode_deviation(Mode m, double deviation_hz, double fs) {
    const bool fm = m == Mode::nbfm || m == Mode::wbfm;
    if (!fm && m != Mode::pm) return NAN;
    const double dev = std::isnan(deviation_hz) ? mode_defaults(m).deviation_hz : deviation_hz;
    if (fm && !(dev > 0.0 && dev <= 0.5 * fs))
        frontend::refuse("deviation_hz", dev, "above 0 and at most fs/2 = " + frontend::show(0.5 * fs));
    if (!fm && !(dev > 0.0 && dev <= 3.15))
        frontend::refuse("deviation_hz", dev, "(radians of phase for pm) above 0 and at most 3.15");
    return dev;
}

// The emphasis time constant: tau_us when given (None arrives as NaN: no
// emphasis), else the mode's default; from 0 to 1e6 us.
inline double mode_tau(Mode m, double tau_us, bool tau_given) {
    const double tau = tau_given ? tau_us : mode_defaults(m).tau_us;
    if (!std::isnan(tau) && !(tau >= 0.0 && tau <= audio::kMaxTauUs))
        frontend::refuse("tau_us", tau, "from 0 to 1e6, or None");
    return tau;
}

// A mode and the options the receiver and the transmitter share: each one
// NaN (tau_us: not given) the mode's default, each checked against the
// wideband rate fs.
struct ModeOptions {
    Mode mode = Mode::nbfm;
    double bandwidth_hz = 0.0;
    double deviation_hz = NAN;  // FM: Hz; pm: radians; others: NaN
    double tau_us = NAN;        // NaN: no emphasis

    void resolve(double fs, double bandwidth, double deviation, double tau, bool tau_given) {
        bandwidth_hz = std::isnan(bandwidth) ? mode_defaults(mode).bandwidth_hz : bandwidth;
        if (!(bandwidth_hz > 0.0 && bandwidth_hz < 0.5 * fs)) {
            // The mode's own channel too wide for the capture: say so (the
            // caller did not pass bandwidth_hz).
            if (std::isnan(bandwidth))
                frontend::refuse("fs", fs,
                                 "above twice the " + std::string(mode_name(mode)) + " channel's " +
                                     frontend::show(bandwidth_hz) + " Hz (or pass a narrower bandwidth_hz)");
            frontend::refuse("bandwidth_hz", bandwidth_hz, "above 0 and below fs/2 = " + frontend::show(0.5 * fs));
        }
        deviation_hz = mode_deviation(mode, deviation, fs);
        tau_us = mode_tau(mode, tau, tau_given);
    }
};

// The lowest channel rate a mode needs for a channel of bandwidth bw.
inline double min_channel_rate(Mode m, double bw, double audio_bw) {
    switch (m) {
        case Mode::usb:
        case Mode::lsb:
        case Mode::cw: return std::fmax(2.5 * bw, 2.5 * audio_bw);
        default: return std::fmax(1.25 * bw, 2.5 * audio_bw);
    }
}

// The audio resampler's phases when the channel rate is fs/d: l of its
// ratio l/m in lowest terms (to_audio: fs/d -> audio_fs, the receiver's;
// otherwise audio_fs -> fs/d, the transmitter's); 0 when the ratio has no
// such fraction. The resampler's prototype, and the time to design it,
// grow with l: 2.048 MS/s -> 44.1 kHz at decimation 163 (the largest that
// keeps am's 12.5 kHz) has l = 71883, beyond the resampler's limit, and
// at 162, 35721 phases of 32 taps. So a plan keeps l at most kPlanPhases
// where it can (d = 160 there: 12.8 kHz -> 44.1 kHz, l = 441).
inline constexpr long long kPlanPhases = 1024;

inline long long audio_phases(double fs, int d, double audio_fs, bool to_audio) {
    const double fs_ch = fs / d;
    long long l = 0, m = 0;
    if (!frontend::rational_ratio(to_audio ? audio_fs / fs_ch : fs_ch / audio_fs, l, m)) return 0;
    return l;
}

// No decimation near the mode's rate gives a ratio the resampler takes
// (fs = 1000001 Hz, say, whose factors leave no small fraction).
[[noreturn]] inline void refuse_audio_rate(double fs, double audio_fs, int decimation) {
    frontend::refuse("audio_fs", audio_fs,
                     "a rate related to fs/" + std::to_string(decimation) + " = " + frontend::show(fs / decimation) +
                         " by a ratio l/m with l and m at most " +
                         std::to_string(frontend::kMaxRatioTerm) + " (fs = " + frontend::show(fs) + ")");
}

inline bool plan_fits(double fs, int d, double audio_fs, bool to_audio) {
    const long long l = audio_phases(fs, d, audio_fs, to_audio);
    return l > 0 && l <= kPlanPhases;
}

// The decimation of the channel selector: the largest divisor of
// fs/audio_fs giving at least the rate the mode needs when that ratio is a
// whole number (no resampler then, or an integer one), otherwise the
// largest decimation that keeps that rate and whose resampler has at most
// kPlanPhases phases; with none, the one with the fewest phases; with no
// ratio within the resampler's limit at all, the largest (refused later).
inline int channel_decimation(double fs, double audio_fs, double min_rate, bool to_audio) {
    const double cap = std::floor(fs / min_rate);
    if (cap < 1.0) return 1;
    const double r = fs / audio_fs;
    const int top = static_cast<int>(std::fmin(cap, static_cast<double>(frontend::kMaxFactor)));
    if (r >= 1.0 && r == std::floor(r) && r <= 1e9) {
        const long long k = static_cast<long long>(r);
        for (long long d = top; d >= 1; --d)
            if (k % d == 0) return static_cast<int>(d);
    }
    for (int d = top; d >= 1; --d)
        if (plan_fits(fs, d, audio_fs, to_audio)) return d;
    // None that small: the fewest phases (the larger decimation on a tie).
    // 11.025 kHz audio into wbfm at 2.4 MS/s: 32000 phases at 9, a
    // prototype beyond the tap limit, 4000 at 8.
    int best = top;
    long long fewest = 0;
    for (int d = top; d >= 1; --d) {
        const long long l = audio_phases(fs, d, audio_fs, to_audio);
        if (l > 0 && (fewest == 0 || l < fewest)) {
            fewest = l;
            best = d;
        }
    }
    return best;
}

// SSB's channel filter has a sharp edge (a 200 Hz transition), whose taps
// grow with the rate it runs at: 240 kHz -> 48 kHz at decimation 5 would be
// some 5400 taps per channel sample; and 5 is prime, so no two-stage plan.
// So SSB and FM decimate as far as the mode's minimum rate allows and let
// the audio resampler go back up: among the
// decimations from cap/2 to cap (cap = floor(fs/min_rate)) whose channel
// rate has a resampling ratio to audio_fs of at most kPlanPhases phases,
// the one whose channel filter
// (one stage or two, chain.hpp) costs the fewest multiply-adds per input
// sample, the larger on a tie.
// transition < 0: FM's, min(pass, the selector's default at that decimation).
inline int sideband_decimation(double fs, double audio_fs, double min_rate, double pass, double transition) {
    const double cap = std::fmin(std::floor(fs / min_rate), static_cast<double>(frontend::kMaxFactor));
    if (cap < 2.0) return 1;
    int best_d = 1;
    double best = 0.0;
    for (int d = static_cast<int>(cap); d >= 1 && d >= static_cast<int>(cap) / 2; --d) {
        if (!plan_fits(fs, d, audio_fs, true)) continue;
        double cost = 0.0;
        const double tr = transition >= 0.0
                              ? transition
                              : std::fmin(pass, frontend::ChannelSelector::default_transition(fs, d, 2.0 * pass));
        frontend::plan_first_stage(fs, 1, d, pass, pass + tr, 70.0, &cost);
        if (best_d == 1 || cost < best) {
            best = cost;
            best_d = d;
        }
    }
    return best_d == 1 ? channel_decimation(fs, audio_fs, min_rate, true) : best_d;
}

inline constexpr std::size_t kReceiverChunk = 4096;  // input samples per pass through the stages

// Input samples [from, to) of a call's n, asked for ahead into the
// second-level cache: the channel selector of the next chunk then finds
// them there. Issued by the FM receivers' one pass, a share per group
// (its loops wait on their recurrences and leave the memory units idle).
// Changes nothing but the time.
struct InputAhead {
    const char* at = nullptr;  // next byte to ask for
    const char* end = nullptr;

    HALVO_INLINE static InputAhead of(const cf32* in, std::size_t from, std::size_t to) {
        const char* b = reinterpret_cast<const char*>(in);
        return {b + from * sizeof(cf32), b + to * sizeof(cf32)};
    }
    // The next k cache lines of 64 bytes (fewer at the end).
    HALVO_INLINE void lines(std::size_t k) {
        for (; k > 0 && at < end; --k, at += 64) __builtin_prefetch(at, 0, 2);
    }
    HALVO_INLINE std::size_t left() const { return static_cast<std::size_t>(end - at + 63) / 64; }
};

struct Receiver : ModeOptions {  // tau_us: de-emphasis
    double fs = 1.0;
    double offset_hz = 0.0;
    double audio_fs = 48000.0;
    double squelch_db = NAN;      // NaN: no squelch
    double cw_pitch_hz = 700.0;
    double fs_ch = 1.0;           // channel rate fs / decimation
    int decimation = 1;
    frontend::ChannelSelector channel;
    bool has_squelch = false;
    audio::PowerSquelch squelch;
    PmQuadratureDemod quad;       // nbfm, wbfm
    AmEnvelopeDemod am;           // am
    SsbProductDemod ssb;          // usb, lsb, cw
    float pm_scale = 1.0f;        // pm: 1 / deviation
    bool has_resampler = false;
    frontend::RealResampler resampler;
    bool has_deemphasis = false;
    audio::Deemphasis deemphasis;
    bool has_agc = false;
    audio::Agc agc;
    std::uint64_t settle = 0;     // channel samples still to come before the DC blocker forgets
    std::uint64_t mute = 0;       // audio samples still to come out as zeros
    std::vector<cf32> ch;         // channel samples of one chunk
    std::vector<float> dem;       // demodulated samples of one chunk
    // The output count: audio sample j belongs to input time j * fs / audio_fs
    // (rate: num/den = audio_fs / fs). The resampler may make up to
    // ceil(l/m) of them earlier (its input, a channel sample, stands for
    // the decimation's first input sample); those wait in `aud` until
    // their input time has come.
    RateCount rate;
    std::vector<float> aud;       // audio made but not yet due, then one chunk's new audio
    std::size_t waiting = 0;      // samples of aud not yet due
    bool skip_quiet = true;       // nbfm, wbfm: quiet chunks skip the stages after the squelch (same bits)
    std::uint64_t quiet_chunks = 0;  // how many chunks did

    static Receiver make(const std::string& mode_s, double fs, double offset_hz, double audio_fs = 48000.0,
                         double squelch_db = NAN, double bandwidth_hz = NAN, double deviation_hz = NAN,
                         double tau_us = NAN, bool tau_given = false, double cw_pitch_hz = 700.0) {
        Receiver r;
        r.mode = parse_mode(mode_s);
        const ModeDefaults d = mode_defaults(r.mode);
        audio::check_rate(fs);
        if (!(audio_fs > 0.0 && std::isfinite(audio_fs) && audio_fs <= fs))
            frontend::refuse("audio_fs", audio_fs, "above 0 and at most fs = " + frontend::show(fs));
        frontend::check_offset("offset_hz", offset_hz, fs);
        r.fs = fs;
        r.offset_hz = offset_hz;
        r.audio_fs = audio_fs;
        r.squelch_db = squelch_db;
        r.resolve(fs, bandwidth_hz, deviation_hz, tau_us, tau_given);
        const bool fm = r.mode == Mode::nbfm || r.mode == Mode::wbfm;
        r.cw_pitch_hz = cw_pitch_hz;
        if (!(cw_pitch_hz >= 0.0 && cw_pitch_hz <= 0.25 * audio_fs))
            frontend::refuse("cw_pitch_hz", cw_pitch_hz, "from 0 to audio_fs/4 = " + frontend::show(0.25 * audio_fs));

        const double bw = r.bandwidth_hz;
        const double audio_bw = (r.mode == Mode::cw) ? cw_pitch_hz + bw : d.audio_bw_hz;
        const double min_rate = min_channel_rate(r.mode, bw, audio_bw);
        r.decimation = (r.mode == Mode::usb || r.mode == Mode::lsb)
                           ? sideband_decimation(fs, audio_fs, min_rate, 0.5 * bw, std::fmin(200.0, 0.1 * bw))
                       : fm ? sideband_decimation(fs, audio_fs, min_rate, 0.5 * bw, -1.0)
                            : channel_decimation(fs, audio_fs, min_rate, true);
        r.fs_ch = fs / r.decimation;
        // The channel's centre: the carrier, or beside the dial for SSB.
        double centre = offset_hz;
        if (r.mode == Mode::usb) centre = offset_hz + 0.5 * bw;
        if (r.mode == Mode::lsb) centre = offset_hz - 0.5 * bw;
        if (!(std::fabs(centre) <= 0.5 * fs))
            frontend::refuse("offset_hz", offset_hz, "such that the channel stays within +-fs/2 = +-" + frontend::show(0.5 * fs));
        // SSB keeps the other sideband out with a sharp edge at the carrier;
        // fm and pm stop at 1.5 x the channel's half width (noise beyond
        // the channel would otherwise reach the demodulator: 11 dB of audio
        // SNR lost at 20 dB carrier-to-noise with the selector's default)
        // (cw and am keep the selector's default. am's 1-second tone SNR
        // moved with the filter's length, not its width: the DC blocker
        // forgets at `settle`, taking the envelope there, carrier plus the
        // tone's value at that instant, as the DC, an error of up to the
        // tone's amplitude that decays over 80 ms and, through the AGC's held
        // level, some 300 ms per e-fold; a longer filter moves `settle` to
        // another phase of the tone. From 1.5 s on it is 40.8 dB, the
        // demodulator's own, for any transition.)
        const double dflt = frontend::ChannelSelector::default_transition(fs, r.decimation, bw);
        const double transition = (r.mode == Mode::usb || r.mode == Mode::lsb) ? std::fmin(200.0, 0.1 * bw)
                                  : (r.mode == Mode::cw || r.mode == Mode::am)  ? dflt
                                                                                : std::fmin(0.5 * bw, dflt);
        r.channel = frontend::ChannelSelector::make(fs, centre, r.decimation, bw, transition);
        if (!std::isnan(squelch_db)) {
            r.has_squelch = true;
            r.squelch = audio::PowerSquelch::make(r.fs_ch, squelch_db);
        }
        switch (r.mode) {
            case Mode::nbfm:
            case Mode::wbfm:
                r.quad = PmQuadratureDemod::make(r.fs_ch, r.fs_ch / (2.0 * std::numbers::pi * r.deviation_hz), d.audio_bw_hz);
                break;
            case Mode::pm: r.pm_scale = static_cast<float>(1.0 / r.deviation_hz); break;
            case Mode::am: r.am = AmEnvelopeDemod::make(r.fs_ch, 0.5 * bw, false); break;
            case Mode::usb: r.ssb = SsbProductDemod::make(r.fs_ch, -0.5 * bw, audio_bw); break;
            case Mode::lsb: r.ssb = SsbProductDemod::make(r.fs_ch, 0.5 * bw, audio_bw); break;
            case Mode::cw: r.ssb = SsbProductDemod::make(r.fs_ch, -cw_pitch_hz, audio_bw); break;
        }
        if (r.fs_ch != audio_fs) {
            if (audio_phases(fs, r.decimation, audio_fs, true) == 0) refuse_audio_rate(fs, audio_fs, r.decimation);
            r.has_resampler = true;
            r.resampler = frontend::RealResampler::make_plan(
                r.fs_ch, audio_fs, resampler_bandwidth(r.mode, bw, audio_bw, r.fs_ch, audio_fs), 70.0, false);
        }
        if (!std::isnan(r.tau_us) && r.tau_us > 0.0) {
            r.has_deemphasis = true;
            r.deemphasis = audio::Deemphasis::make(audio_fs, r.tau_us);
        }
        if (r.mode == Mode::am || r.mode == Mode::usb || r.mode == Mode::lsb || r.mode == Mode::cw) {
            r.has_agc = true;
            r.agc = audio::Agc::make(audio_fs, 0.5, 10.0, 300.0, 60.0);
        }
        // The channel filter's span (twice its group delay), in channel samples.
        r.settle = static_cast<std::uint64_t>(std::ceil(2.0 * r.channel.fir.delay_in() / r.decimation)) +
                   static_cast<std::uint64_t>(std::ceil(0.002 * r.fs_ch));
        double res_len = r.has_resampler ? 2.0 * r.resampler.delay() : 0.0;
        r.mute = static_cast<std::uint64_t>(std::ceil(static_cast<double>(r.settle) * audio_fs / r.fs_ch + res_len)) + 1;
        // A chunk gives at most ceil(chunk / decimation) channel samples.
        r.ch.resize(kReceiverChunk / static_cast<std::size_t>(r.decimation) + 2);
        r.dem.resize(r.ch.size());
        const std::uint64_t rl = r.has_resampler ? static_cast<std::uint64_t>(r.resampler.l) : 1;
        const std::uint64_t rm = r.has_resampler ? static_cast<std::uint64_t>(r.resampler.m) : 1;
        r.rate = RateCount::make(rl, rm * static_cast<std::uint64_t>(r.decimation));
        // One chunk's audio and what waits before it: ceil(c * l / m) + 1
        // new samples for c channel samples, ceil(l / m) + 1 waiting.
        r.aud.resize((r.ch.size() * rl + rm - 1) / rm + 2 * ((rl + rm - 1) / rm) + 4);
        return r;
    }

    // The audio resampler's passband: the band the demodulator's low-pass
    // keeps (nbfm and wbfm their audio band, am half the channel, usb and
    // lsb the audio band, cw the pitch plus the channel), as a fraction of
    // the lower Nyquist frequency, at most 0.9; pm, with no low-pass, 0.9.
    // Its stopband begins where the passband's first alias would fall, so
    // the audio above the demodulator's band is all the transition takes:
    // 6 kHz for nbfm at 24 kHz -> 48 kHz takes 10 taps a phase (16 as the
    // engine pads them) instead of 46 (48) for 0.9's 10.8 kHz.
    static double resampler_bandwidth(Mode mode, double bw, double audio_bw, double fs_ch, double audio_fs) {
        double kept = audio_bw;
        if (mode == Mode::am) kept = 0.5 * bw;
        if (mode == Mode::pm) return 0.9;
        return std::fmin(0.9, kept / (0.5 * std::fmin(fs_ch, audio_fs)));
    }

    // The binding's constructor: the mode by its index in mode_name's
    // order (the Python layer maps the name), NaN for an omitted option.
    static Receiver make_indexed(int mode, double fs, double offset_hz, double audio_fs, double squelch_db,
                                 double bandwidth_hz, double deviation_hz, double tau_us, bool tau_given,
                                 double cw_pitch_hz) {
        return make(mode_name_at(mode), fs, offset_hz, audio_fs, squelch_db, bandwidth_hz, deviation_hz, tau_us,
                    tau_given, cw_pitch_hz);
    }
    bool is_open() const { return !has_squelch || squelch.open; }
    double channel_fs() const { return fs_ch; }

    HALVO_INLINE std::size_t output_count(std::size_t n) const { return rate.output_count(n); }

    template <class Isa>
    void process(const cf32* in, float* out, std::size_t n) {
        if (mode == Mode::nbfm || mode == Mode::wbfm) {
            process_fm<Isa>(in, out, n);
            return;
        }
        for (std::size_t i0 = 0; i0 < n; i0 += kReceiverChunk) {
            const std::size_t m = (n - i0 < kReceiverChunk) ? n - i0 : kReceiverChunk;
            const std::size_t c = channel.output_count(m);
            channel.process<Isa>(in + i0, ch.data(), m);
            if (has_squelch) squelch.process<Isa>(ch.data(), ch.data(), c);
            // The DC blocker forgets at channel sample `settle`: the
            // demodulator runs in two parts around it.
            std::size_t done = 0;
            if (settle > 0 && settle <= c) {
                demodulate<Isa>(0, static_cast<std::size_t>(settle));
                done = static_cast<std::size_t>(settle);
                forget_dc();
            }
            demodulate<Isa>(done, c);
            if (settle > c) settle -= c;
            const std::size_t a = resample<Isa>(c);
            float* made = aud.data() + waiting;
            if (has_deemphasis) deemphasis.process<Isa>(made, made, a);
            hand_out<Isa>(a, m, out);
        }
    }

    // Whether fm_pass may run a chunk of c channel samples and pa audio
    // samples: no stage would take its guarded steps from here.
    HALVO_INLINE bool fm_pass_fits(std::size_t c, std::size_t pa) const {
        if (has_squelch && squelch.needs_guard(ch.data(), c)) return false;
        if (kernels::near_subnormal(quad)) return false;
        if (pa > 0 && deemphasis.y1 != 0.0f && abs32(deemphasis.y1) < 0x1p-126f) return false;
        return true;
    }

    // A quiet chunk: the squelch closed (gain +0) before the chunk and
    // staying closed through its c channel samples, so that it hands the
    // demodulator c samples of +0; the demodulator's state +0 and a fixed
    // point of a +0 sample with a +0 output; the resampler's past samples
    // all +0. Then the chunk's demodulated samples and its resampled audio
    // are all +0 and neither stage moves but for the resampler's position:
    // quiet_chunk runs the squelch's gate alone (its mean power moves on)
    // and says whether the chunk was quiet; false leaves the squelch as it
    // was. A closed squelch on an idle channel (a scanner's usual case)
    // so costs the channel selector and the gate's chain, not the
    // demodulator and the resampler.
    HALVO_INLINE bool quiet_chunk(std::size_t c) {
        if (!skip_quiet || !has_squelch || c == 0 || squelch.open || std::bit_cast<std::uint32_t>(squelch.gain) != 0)
            return false;
        // (The state's bits are or-ed one by one, not in a loop over a list:
        // GCC vectorised such a loop through an MMX register, which leaves
        // the x87 unit unusable for whoever uses it next, mingw-w64's sin
        // and pow among them.)
        const auto bits = [](float v) HALVO_STAGE { return std::bit_cast<std::uint32_t>(v); };
        const BiquadPair& lp = quad.lowpass;
        const cf32 prev = quad.discriminator.prev;
        if ((bits(prev.re) | bits(prev.im) | bits(lp.first.s1) | bits(lp.first.s2) | bits(lp.second.s1) |
             bits(lp.second.s2)) != 0)
            return false;
        BiquadPair trial = lp;
        const float y = trial.step(PhaseDiscriminator::pair_step(prev, cf32{0.0f, 0.0f}) * quad.scale);
        if ((bits(y) | bits(trial.first.s1) | bits(trial.first.s2) | bits(trial.second.s1) | bits(trial.second.s2)) != 0)
            return false;
        if (has_resampler && !resampler.quiet()) return false;
        if (squelch.needs_guard(ch.data(), c)) return false;
        // Closed, the gate's gain steps from +0 to max(+0 - down, +0) = +0:
        // of its steps only the mean power's moves, until it reaches the
        // opening level (then the chunk is not quiet).
        audio::PowerSquelch::Gate<float> gate = audio::PowerSquelch::Gate<float>::load(squelch);
        bool opened = false;
        for (std::size_t i = 0; i < c; ++i) {
            gate.track(ch[i]);
            opened |= gate.pp >= gate.ol;
        }
        if (opened) return false;
        gate.store(squelch);
        return true;
    }

    // Whether the de-emphasis, fed +0, stays where it is: then its output
    // for a run of +0 is its state, sample after sample.
    HALVO_INLINE bool deemphasis_fixed() const {
        const float next = fma32(deemphasis.a, deemphasis.y1, deemphasis.b * 0.0f);
        return std::bit_cast<std::uint32_t>(next) == std::bit_cast<std::uint32_t>(deemphasis.y1);
    }

    // A quiet chunk's pa audio samples at a (all +0) through a de-emphasis
    // at its fixed point: each is that point. Whether they could be so
    // written (quiet: they are a quiet chunk's).
    HALVO_INLINE bool deemphasise_at_rest(float* a, std::size_t pa, bool quiet) const {
        if (!quiet || !deemphasis_fixed()) return false;
        std::fill(a, a + pa, deemphasis.y1);
        return true;
    }

    // One pass over a chunk: the squelch (Squelch) on the c channel samples
    // in place, the demodulator from them to dem, and the de-emphasis on the
    // pa audio samples at a, in place. The demodulator's loop is
    // PhaseDiscriminator::run_lagged's over BiquadPairLanes (the phase steps
    // of a group of 8 computed ahead, in vectors, while the low-pass runs
    // the group before); the squelch runs a group ahead of the phase steps
    // and the de-emphasis a share of its samples per group, each in its
    // samples' order; each group also asks for a share of the next chunk's
    // input (ahead).
    template <bool Squelch>
    HALVO_INLINE void fm_pass(std::size_t c, float* a, std::size_t pa, InputAhead ahead = {}) {
        const float da = deemphasis.a, db = deemphasis.b;
        float dy = deemphasis.y1;
        std::size_t ai = 0;
        auto deemphasise = [&](std::size_t k) HALVO_STAGE {
            const std::size_t e = (pa - ai < k) ? pa : ai + k;
            for (; ai < e; ++ai) {
                dy = fma32(da, dy, db * a[ai]);  // fused, db*x rounded first
                a[ai] = dy;
            }
        };
        if (c == 0) {
            ahead.lines(ahead.left());
            deemphasise(pa);
            deemphasis.y1 = dy;
            return;
        }
        cf32* x = ch.data();
        float* y = dem.data();
        audio::PowerSquelch::Gate<float> gate = audio::PowerSquelch::Gate<float>::load(squelch);
        std::size_t gated = 0;
        auto gate_to = [&](std::size_t end) HALVO_STAGE {
            if constexpr (Squelch) {
                if (end > c) end = c;
                for (; gated < end; ++gated) x[gated] = gate.step(x[gated]);
            }
        };
        PhaseDiscriminator disc = quad.discriminator;
        BiquadPairLanes lp = BiquadPairLanes::load(quad.lowpass);
        const float scale = quad.scale;
        auto stage = [x, scale](std::size_t i) HALVO_STAGE { return PhaseDiscriminator::pair_step(x[i - 1], x[i]) * scale; };
        const std::size_t groups = (c - 1) / 8;
        const std::size_t share = groups > 0 ? (pa + groups - 1) / groups : 0;
        const std::size_t ask = groups > 0 ? (ahead.left() + groups - 1) / groups : 0;
        gate_to(17);
        lp.first(disc.step(x[0]) * scale);  // against the previous chunk's last sample
        if (groups > 0)
            for (std::size_t j = 0; j < 8; ++j) y[1 + j] = stage(1 + j);
        for (std::size_t g = 0; g < groups; ++g) {
            const std::size_t b = 1 + 8 * g;
            gate_to(b + 24);  // the group after next: its phase steps come in the next round
            if (g + 1 < groups)
                for (std::size_t j = 0; j < 8; ++j) y[b + 8 + j] = stage(b + 8 + j);
            deemphasise(share);
            ahead.lines(ask);
            for (std::size_t j = 0; j < 8; ++j) y[b + j - 1] = lp.next(y[b + j]);
        }
        gate_to(c);
        for (std::size_t i = 1 + 8 * groups; i < c; ++i) y[i - 1] = lp.next(stage(i));
        y[c - 1] = lp.last();
        disc.prev = x[c - 1];
        deemphasise(pa);
        ahead.lines(ahead.left());
        if constexpr (Squelch) gate.store(squelch);
        lp.store(quad.lowpass);
        quad.discriminator = disc;
        deemphasis.y1 = dy;
    }

private:
    HALVO_INLINE void forget_dc() {
        am.dc.y1 = 0.0f;
        ssb.dc.y1 = 0.0f;
        settle = 0;
    }

    // The chunk's c demodulated samples to audio at aud + waiting; returns
    // how many.
    template <class Isa>
    HALVO_INLINE std::size_t resample(std::size_t c) {
        float* made = aud.data() + waiting;
        if (!has_resampler) {
            for (std::size_t i = 0; i < c; ++i) made[i] = dem[i];
            return c;
        }
        const std::size_t a = resampler.output_count(c);
        resampler.process<Isa>(dem.data(), made, c);
        return a;
    }

    // The chunk's a audio samples at aud + waiting, de-emphasised, for the
    // chunk's m input samples: the start-up zeros, the AGC, then what is due
    // by the end of the chunk goes out; the rest waits.
    template <class Isa>
    HALVO_INLINE void hand_out(std::size_t a, std::size_t m, float*& out) {
        float* made = aud.data() + waiting;
        // The start-up audio is zeroed before the AGC, which so starts
        // from the settled audio: had it seen the demodulator's start
        // (a carrier's step before the DC blocker forgets), its held
        // level and peak would take some 300 ms to fall back.
        if (mute > 0) {
            const std::size_t z = (mute < a) ? static_cast<std::size_t>(mute) : a;
            for (std::size_t i = 0; i < z; ++i) made[i] = 0.0f;
            mute -= z;
        }
        if (has_agc) agc.process<Isa>(made, made, a);
        const std::size_t give = rate.take(m);
        const std::size_t have = waiting + a;
        for (std::size_t i = 0; i < give; ++i) out[i] = aud[i];
        for (std::size_t i = give; i < have; ++i) aud[i - give] = aud[i];
        waiting = have - give;
        out += give;
    }

    // nbfm and wbfm. The squelch, the demodulator and the de-emphasis are
    // each one loop-carried chain of a few dependent operations per sample,
    // far apart from one another: run one after the other, each waits on
    // its own chain with the core's other units idle. So they run in one
    // pass (fm_pass), the de-emphasis one chunk behind: while chunk k's
    // channel samples go through the squelch and the demodulator, chunk
    // k-1's audio goes through the de-emphasis; then chunk k-1's audio is
    // handed out and chunk k's resampled. The last chunk's audio is
    // de-emphasised on its own at the end of the call. The pass also asks
    // for the next chunk's input (InputAhead). Every stage sees
    // the same samples in the same order as when run one by one, and a
    // call ends with every stage's state where it would be: the same bits.
    // A chunk whose stages would run their guarded steps (kernels/guard.hpp:
    // a subnormal state, or a faint sample at the squelch) runs them one by
    // one, each through its own guard.
    template <class Isa>
    void process_fm(const cf32* in, float* out, std::size_t n) {
        bool pending = false;        // audio of the previous chunk awaits de-emphasis and hand-out
        bool pend_quiet = false;     // and that chunk was quiet: its audio is all +0
        std::size_t pend_a = 0, pend_m = 0;
        for (std::size_t i0 = 0; i0 < n; i0 += kReceiverChunk) {
            const std::size_t m = (n - i0 < kReceiverChunk) ? n - i0 : kReceiverChunk;
            const std::size_t c = channel.output_count(m);
            channel.process<Isa, false>(in + i0, ch.data(), m);  // fm_pass asks for the input ahead
            InputAhead ahead = InputAhead::of(in, i0 + m, std::min(n, i0 + m + kReceiverChunk));
            if (settle > 0 && settle <= c) forget_dc();  // idle here, but kept in step with the other modes
            if (settle > c) settle -= c;
            float* prev = aud.data() + waiting;
            std::size_t pa = (pending && has_deemphasis) ? pend_a : 0;
            if (pa > 0 && deemphasise_at_rest(prev, pa, pend_quiet)) pa = 0;
            if (quiet_chunk(c)) {
                ++quiet_chunks;
                if (pa > 0) deemphasis.process<Isa>(prev, prev, pa);
                if (pending) hand_out<Isa>(pend_a, pend_m, out);
                float* made = aud.data() + waiting;
                pend_a = has_resampler ? resampler.skip_quiet(c) : c;
                std::memset(made, 0, pend_a * sizeof(float));
                pend_m = m;
                pending = true;
                pend_quiet = true;
                continue;
            }
            if (fm_pass_fits(c, pa)) {
                if (has_squelch) fm_pass<true>(c, prev, pa, ahead);
                else fm_pass<false>(c, prev, pa, ahead);
            } else {
                ahead.lines(ahead.left());
                if (has_squelch) squelch.process<Isa>(ch.data(), ch.data(), c);
                kernels::process_guarded<Isa>(quad, ch.data(), dem.data(), c);
                if (pa > 0) deemphasis.process<Isa>(prev, prev, pa);
            }
            if (pending) hand_out<Isa>(pend_a, pend_m, out);
            pend_a = resample<Isa>(c);
            pend_m = m;
            pending = true;
            pend_quiet = false;
        }
        if (pending) {
            float* made = aud.data() + waiting;
            if (has_deemphasis && !deemphasise_at_rest(made, pend_a, pend_quiet))
                deemphasis.process<Isa>(made, made, pend_a);
            hand_out<Isa>(pend_a, pend_m, out);
        }
    }

    template <class Isa>
    void demodulate(std::size_t from, std::size_t to) {
        if (to <= from) return;
        const cf32* x = ch.data() + from;
        float* y = dem.data() + from;
        const std::size_t k = to - from;
        switch (mode) {
            case Mode::nbfm:
            case Mode::wbfm: kernels::process_guarded<Isa>(quad, x, y, k); break;
            case Mode::pm:
                for (std::size_t i = 0; i < k; ++i) y[i] = fast_atan2(x[i].im, x[i].re) * pm_scale;
                break;
            case Mode::am: kernels::process_guarded<Isa>(am, x, y, k); break;
            default: kernels::process_guarded<Isa>(ssb, x, y, k); break;
        }
    }
};

}  // namespace halvo::radio
