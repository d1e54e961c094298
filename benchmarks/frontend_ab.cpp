// Two builds of the front end in one process, taking turns call by call,
// so that the machine's drift falls on both alike. The file is compiled
// twice, once per source tree, each time with its own names:
//
//   g++ $FLAGS -Dhalvo=halvo_base -DAB_RUN=ab_run_base -DAB_LIB -Ibase/src -c frontend_ab.cpp -o base.o
//   g++ $FLAGS                    -DAB_RUN=ab_run_new  -DAB_LIB -Isrc      -c frontend_ab.cpp -o new.o
//   g++ -O2 frontend_ab.cpp base.o new.o -o frontend_ab
//   taskset -c 1 ./frontend_ab scan 512 200 sel64 65536 2 ...
//
// (benchmarks/frontend_ab.sh REV does all of that against a git revision.)
// Per job (name, samples per call, calls per round): 61 rounds, each build
// timed for its calls in turn; prints the minimum and median time-stamp
// counter cycles per input sample of each build and the ratio of the
// medians. Jobs, ChannelSelector configurations:
//   scan    a ReceiverBank NBFM channel's: 50 kHz, /2, 0 Hz (512 samples per call, as the bank feeds it)
//   sel64   1.024 MS/s, +125 kHz, /64, 8 kHz      sel16   1.024 MS/s, +100 kHz, /16, 8 kHz, 8 kHz transition
//   nb240   Receiver("nbfm", 240e3, 10e3)'s       usb240  Receiver("usb", 240e3, 10e3)'s
//   wb      Receiver("wbfm", 2.4e6, 100e3)'s
//   bank    a whole ReceiverBank: 64 NBFM channels 25 kHz apart out of 1.6 MS/s, squelch
//           -40 dB, 48 kHz audio, on noise at -40 dB (give it 16384 samples per call)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <x86intrin.h>

#if defined(AB_LIB)
#include "radio/receiver_bank.hpp"

namespace {
struct Isa {};
}  // namespace

double AB_RUN(const char* which, std::size_t n, int calls) {
    using namespace halvo;
    static std::vector<frontend::ChannelSelector> made;
    static std::vector<std::string> names;
    static std::vector<cf32> x, y;
    const std::string w = which;
    std::size_t at = 0;
    while (at < names.size() && names[at] != w) ++at;
    if (at == names.size()) {
        frontend::ChannelSelector c;
        const auto rx = [](int mode, double fs, double offset) {
            return radio::Receiver::make_indexed(mode, fs, offset, 48000.0, NAN, NAN, NAN, NAN, false, 700.0).channel;
        };
        if (w == "scan") c = rx(4, 50e3, 0.0);
        else if (w == "sel64") c = frontend::ChannelSelector::make(1.024e6, 125e3, 64, 8e3);
        else if (w == "sel16") c = frontend::ChannelSelector::make(1.024e6, 100e3, 16, 8e3, 8e3);
        else if (w == "nb240") c = rx(4, 240e3, 10e3);
        else if (w == "usb240") c = rx(1, 240e3, 10e3);
        else if (w == "wb") c = rx(5, 2.4e6, 100e3);
        else if (w != "bank") return NAN;
        made.push_back(c);
        names.push_back(w);
    }
    if (x.size() < n) {
        x.resize(n);
        y.resize(n + 16);
        std::srand(1);
        for (cf32& v : x) v = {std::rand() / (float)RAND_MAX - 0.5f, std::rand() / (float)RAND_MAX - 0.5f};
    }
    if (w == "bank") {
        // The scanner: 64 NBFM channels 25 kHz apart out of 1.6 MS/s, squelch
        // -40 dB, 48 kHz audio, on noise at -40 dB of full scale.
        static radio::ReceiverBank bank = [] {
            radio::ReceiverBank b = radio::ReceiverBank::make(4, 1.6e6, 64, 48000.0, NAN, NAN, NAN, false, 700.0, 70.0);
            for (int k = 0; k < 64; ++k) b.add_channel(k, (k - 32) * 25000.0, -40.0);
            return b;
        }();
        static std::vector<cf32> noise;
        static std::vector<float> audio;
        if (noise.size() < n) {
            noise.resize(n);
            for (std::size_t i = 0; i < n; ++i) noise[i] = cf32{0.02f * (x[i].re), 0.02f * (x[i].im)};
        }
        audio.resize(64 * (bank.output_count(n) + 4));
        const unsigned long long t0 = __rdtsc();
        for (int k = 0; k < calls; ++k) {
            bank.process<Isa>(noise.data(), audio.data(), n);
            asm volatile("" ::: "memory");
        }
        return static_cast<double>(__rdtsc() - t0) / calls / static_cast<double>(n);
    }
    frontend::ChannelSelector& c = made[at];
    const unsigned long long t0 = __rdtsc();
    for (int k = 0; k < calls; ++k) {
        c.process<Isa, false>(x.data(), y.data(), n);
        asm volatile("" ::: "memory");
    }
    return static_cast<double>(__rdtsc() - t0) / calls / static_cast<double>(n);
}

#else

double ab_run_base(const char*, std::size_t, int);
double ab_run_new(const char*, std::size_t, int);

int main(int argc, char** argv) {
    for (int a = 1; a + 2 < argc; a += 3) {
        const char* w = argv[a];
        const std::size_t n = static_cast<std::size_t>(std::atol(argv[a + 1]));
        const int calls = std::atoi(argv[a + 2]);
        if (std::isnan(ab_run_base(w, n, 1)) || std::isnan(ab_run_new(w, n, 1))) {
            std::fprintf(stderr, "unknown job %s\n", w);
            return 2;
        }
        std::vector<double> b, nw;
        for (int r = 0; r < 61; ++r) {
            b.push_back(ab_run_base(w, n, calls));
            nw.push_back(ab_run_new(w, n, calls));
        }
        std::sort(b.begin(), b.end());
        std::sort(nw.begin(), nw.end());
        std::printf("%-7s base min %.3f med %.3f | new min %.3f med %.3f | new/base %.3f (counter cycles per input sample)\n",
                    w, b[0], b[30], nw[0], nw[30], nw[30] / b[30]);
    }
}

#endif
