// The Receiver's stages timed one by one, in core cycles per input sample,
// for a profiler or a quick look at where a receiver's time goes:
//
//   g++ -std=c++20 -O2 -march=x86-64-v3 -ffp-contract=off -fno-fast-math -fno-math-errno
//       -ftree-loop-vectorize -fvect-cost-model=dynamic -fno-tree-slp-vectorize -fno-trapping-math
//       -Isrc benchmarks/receiver_profile.cpp -o /tmp/rxprof
//   taskset -c 1 /tmp/rxprof [samples] [repeats]
//
// Each stage runs over the whole stream on its own, chunk by chunk as
// Receiver::process runs it (the channel selector on the input, the squelch
// and the demodulator on the channel samples, the resampler on the
// demodulator's output, ...), so its time is that of the stage alone with
// its data in cache; "whole" is one Receiver::process over the same input.
// Times are the thread's CPU time, medians over the repeats; the core clock
// is measured in the same run (a chain of dependent 64-bit multiplies, 3
// cycles each, on the same CPU-time clock).
#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "radio/receiver.hpp"

namespace {
struct Isa {};
using halvo::cf32;
using halvo::radio::Receiver;

// The thread's CPU time: on a shared machine a time slice given to another
// process does not count.
double now_ns() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return 1e9 * static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec);
}

// Cycles per ns: 8 * 2^24 dependent imuls, 3 cycles each.
double core_ghz() {
    std::vector<double> r;
    for (int k = 0; k < 5; ++k) {
        std::uint64_t x = 3, n = 1u << 24;
        const double t0 = now_ns();
        for (std::uint64_t i = 0; i < n; ++i) {
            asm volatile("imul %0, %0\n\timul %0, %0\n\timul %0, %0\n\timul %0, %0\n\t"
                         "imul %0, %0\n\timul %0, %0\n\timul %0, %0\n\timul %0, %0"
                         : "+r"(x));
        }
        r.push_back(3.0 * 8.0 * static_cast<double>(n) / (now_ns() - t0));
    }
    std::sort(r.begin(), r.end());
    return r[2];
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// ns of f() over the repeats, median.
double time_ns(const std::function<void()>& f, int repeats) {
    f();
    std::vector<double> t;
    for (int r = 0; r < repeats; ++r) {
        const double t0 = now_ns();
        f();
        t.push_back(now_ns() - t0);
    }
    return median(t);
}

void profile(const char* name, const Receiver& proto, const std::vector<cf32>& x, int repeats, double ghz) {
    const std::size_t n = x.size();
    const std::size_t chunk = halvo::radio::kReceiverChunk;
    // The intermediate streams, made once by running the stages in order.
    Receiver r = proto;
    std::vector<cf32> ch(r.channel.output_count(n) + 8);
    {
        std::size_t o = 0;
        for (std::size_t i = 0; i < n; i += chunk) {
            const std::size_t m = std::min(chunk, n - i);
            const std::size_t c = r.channel.output_count(m);
            r.channel.process<Isa>(x.data() + i, ch.data() + o, m);
            o += c;
        }
        ch.resize(o);
    }
    const std::size_t nc = ch.size();
    std::vector<cf32> sq(nc);
    std::vector<float> dem(nc), aud((proto.has_resampler ? proto.resampler.output_count(nc) : nc) + 64), out(proto.output_count(n) + 8);
    const std::size_t cc = chunk / static_cast<std::size_t>(proto.decimation);  // channel samples per chunk
    std::size_t na = 0;

    struct Row {
        const char* stage;
        double ns;
    };
    std::vector<Row> rows;
    rows.push_back({"channel selector", time_ns([&] {
                        Receiver q = proto;
                        std::size_t o = 0;
                        for (std::size_t i = 0; i < n; i += chunk) {
                            const std::size_t m = std::min(chunk, n - i);
                            const std::size_t c = q.channel.output_count(m);
                            q.channel.process<Isa>(x.data() + i, ch.data() + o, m);
                            o += c;
                        }
                    }, repeats)});
    if (proto.has_squelch)
        rows.push_back({"squelch", time_ns([&] {
                            Receiver q = proto;
                            for (std::size_t i = 0; i < nc; i += cc)
                                q.squelch.process<Isa>(ch.data() + i, sq.data() + i, std::min(cc, nc - i));
                        }, repeats)});
    else
        sq = ch;
    rows.push_back({"demodulator (guarded)", time_ns([&] {
                        Receiver q = proto;
                        for (std::size_t i = 0; i < nc; i += cc)
                            halvo::kernels::process_guarded<Isa>(q.quad, sq.data() + i, dem.data() + i, std::min(cc, nc - i));
                    }, repeats)});
    if (proto.has_resampler) {
        rows.push_back({"audio resampler", time_ns([&] {
                            Receiver q = proto;
                            std::size_t o = 0;
                            for (std::size_t i = 0; i < nc; i += cc) {
                                const std::size_t c = std::min(cc, nc - i);
                                const std::size_t a = q.resampler.output_count(c);
                                q.resampler.process<Isa>(dem.data() + i, aud.data() + o, c);
                                o += a;
                            }
                            na = o;
                        }, repeats)});
    } else {
        std::copy(dem.begin(), dem.end(), aud.begin());
        na = nc;
    }
    const std::size_t ac = std::max<std::size_t>(1, na * cc / std::max<std::size_t>(1, nc));
    if (proto.has_deemphasis)
        rows.push_back({"de-emphasis", time_ns([&] {
                            Receiver q = proto;
                            for (std::size_t i = 0; i < na; i += ac)
                                q.deemphasis.process<Isa>(aud.data() + i, aud.data() + i, std::min(ac, na - i));
                        }, repeats)});
    // The three as Receiver::process runs them for nbfm and wbfm: one pass
    // per chunk over its channel samples and the chunk before's audio
    // (each chunk's channel samples copied in first, as the channel
    // selector would write them).
    rows.push_back({"  the three in one pass", time_ns([&] {
                        Receiver q = proto;
                        std::size_t o = 0;
                        for (std::size_t i = 0; i < nc; i += cc) {
                            const std::size_t c = std::min(cc, nc - i);
                            const std::size_t a = std::min(ac, na - std::min(na, o));
                            std::copy(ch.begin() + static_cast<long>(i), ch.begin() + static_cast<long>(i + c), q.ch.begin());
                            if (q.fm_pass_fits(c, a)) {
                                if (q.has_squelch) q.fm_pass<true>(c, aud.data() + o, a);
                                else q.fm_pass<false>(c, aud.data() + o, a);
                            }
                            o += a;
                        }
                    }, repeats)});
    rows.push_back({"whole Receiver::process", time_ns([&] {
                        Receiver q = proto;
                        q.process<Isa>(x.data(), out.data(), n);
                    }, repeats)});
    // sep: the stages one by one; one: the channel selector, the one pass
    // and the resampler, as the receiver runs them.
    double sep = 0.0, one = 0.0;
    std::printf("%s: %zu input samples, %zu channel (decimation %d, channel filter d1 %d: %zu + %zu taps), %zu audio\n",
                name, n, nc, proto.decimation, proto.channel.fir.d1, proto.channel.fir.first.n_taps,
                proto.channel.fir.second.n_taps, na);
    for (const Row& row : rows) {
        const std::string st = row.stage;
        const bool whole = st[0] == 'w', pass = st[0] == ' ';
        if (!whole && !pass) sep += row.ns;
        if (pass || st == "channel selector" || st == "audio resampler") one += row.ns;
        std::printf("  %-28s %7.3f ns  %6.2f cycles per input sample\n", row.stage, row.ns / double(n),
                    row.ns / double(n) * ghz);
        if (whole) {
            std::printf("  %-28s %7.3f ns  %6.2f\n", "  minus the stages one by one", (row.ns - sep) / double(n),
                        (row.ns - sep) / double(n) * ghz);
            std::printf("  %-28s %7.3f ns  %6.2f\n", "  minus selector, pass, resampler", (row.ns - one) / double(n),
                        (row.ns - one) / double(n) * ghz);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : (std::size_t{1} << 20);
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 7;
    std::mt19937 gen(1);
    std::normal_distribution<float> g(0.0f, 0.3f);
    std::vector<cf32> x(n);
    for (cf32& v : x) v = cf32{g(gen), g(gen)};
    const double ghz = core_ghz();
    std::printf("core clock %.3f GHz\n", ghz);
    profile("nbfm 240k -> 48k, squelch -40 dB", Receiver::make("nbfm", 240e3, 30e3, 48e3, -40.0), x, repeats, ghz);
    profile("wbfm 2.4M -> 48k", Receiver::make("wbfm", 2.4e6, 300e3, 48e3), x, repeats, ghz);
    std::printf("core clock %.3f GHz after\n", core_ghz());
    return 0;
}
