// halvo_radio's kernel tables: every level this CPU runs gives the bits of
// radio_baseline, in one call and in random splits of the stream, NaNs and
// infinities in the input; the process chooses the fastest of them.
#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../dsp/harness.hpp"
#include "kernels/table.hpp"
#if defined(__x86_64__)
#include "port/cpu_x86.hpp"
#endif

using halvo::cf32;
using halvo::kernels::RadioKernelTable;

namespace {

// The baseline table always, then each x86-64 level only when this CPU reports it, so every table
// returned can run here and the baseline is also compared with itself.
std::vector<const RadioKernelTable*> levels() {
    std::vector<const RadioKernelTable*> out = {&halvo::kernels::radio_baseline};
#if defined(__x86_64__)
    if (halvo::port::has_x86_64_v3()) out.push_back(&halvo::kernels::radio_x86_64_v3);
    if (halvo::kernels::has_x86_64_v4()) out.push_back(&halvo::kernels::radio_x86_64_v4);
#endif
    return out;
}

// Normal noise with standard deviation 0.5, then every 997th sample from index 101 on is replaced.
// Since 997 is odd, the replacements alternate: 101 gets the NaN bit pattern, 1098 gets infinity,
// 2095 the NaN again.
void fill(std::vector<float>& v, std::mt19937& rng) {
    std::normal_distribution<float> normal(0.0f, 0.5f);
    for (float& x : v) x = normal(rng);
    for (std::size_t i = 101; i < v.size(); i += 997) v[i] = i % 2 ? std::bit_cast<float>(0xFFC01234u) : INFINITY;
}
// Complex samples get both cases in one sample: a NaN real part and an infinite imaginary part.
void fill(std::vector<cf32>& v, std::mt19937& rng) {
    std::normal_distribution<float> normal(0.0f, 0.5f);
    for (cf32& x : v) x = {normal(rng), normal(rng)};
    for (std::size_t i = 101; i < v.size(); i += 997) v[i] = {std::bit_cast<float>(0xFFC01234u), INFINITY};
}

// Checks one table slot (a member pointer to a kernel function) on every level. The baseline, run
// in one call, gives the expected output. Each level then runs three splits of the same input: one
// call, random calls under 300 samples, and random calls under 20000 samples.
template <class T, class In, class Out>
void check_slot(const char* name, const T& proto, void (*RadioKernelTable::*slot)(T&, const In*, Out*, std::size_t),
                std::size_t n) {
    // A fixed seed makes the input and the splits repeat from run to run. The same generator then
    // draws the split lengths, so those lengths depend on how many values fill took first.
    std::mt19937 rng(20261213);
    std::vector<In> in(n);
    fill(in, rng);
    // Each run starts from a fresh copy of proto, so no state carries over between runs. Each
    // call's output buffer is sized by output_count on the state as it stands before that call,
    // and the outputs are joined in order.
    const auto run = [&](void (*fn)(T&, const In*, Out*, std::size_t), const std::vector<std::size_t>& sizes) {
        T state = proto;
        std::vector<Out> all;
        std::size_t at = 0;
        for (std::size_t len : sizes) {
            std::vector<Out> out(state.output_count(len));
            fn(state, in.data() + at, out.data(), len);
            all.insert(all.end(), out.begin(), out.end());
            at += len;
        }
        return all;
    };
    const std::vector<Out> want = run(halvo::kernels::radio_baseline.*slot, {n});
    // More than 100 outputs, so the comparison below covers real data and not a nearly empty
    // stream.
    CHECK(want.size() > 100);
    for (const RadioKernelTable* level : levels()) {
        for (int trial = 0; trial < 3; ++trial) {
            std::vector<std::size_t> sizes;
            for (std::size_t left = n; left > 0;) {
                // A draw can be 0, which makes a zero-length call; left stays the same and the
                // loop draws again. The std::min on the next line trims the last call to the
                // samples left.
                std::size_t len = trial == 0 ? left : static_cast<std::size_t>(rng() % (trial == 1 ? 300 : 20000));
                len = std::min(len, left);
                sizes.push_back(len);
                left -= len;
            }
            halvo_test::info("%s, %s, trial %d (%zu calls)", name, level->level, trial, sizes.size());
            const std::vector<Out> got = run(level->*slot, sizes);
            // The outputs are compared byte for byte, so NaN sign and payload must match too. A ==
            // compare would reject every NaN output.
            CHECK(got.size() == want.size() && std::memcmp(got.data(), want.data(), want.size() * sizeof(Out)) == 0);
        }
    }
}

}  // namespace

// The classes on the polyphase FIR engine, one and two stages, real and
// complex, decimating, interpolating and fractional.
TEST(fir_classes_on_every_radio_level) {
    using namespace halvo::frontend;
    check_slot("ChannelSelector /16, two stages", ChannelSelector::make(1.024e6, 100e3, 16, 8e3, 8e3),
               &RadioKernelTable::ChannelSelector, 60001);
    check_slot("ChannelSelector /64", ChannelSelector::make(1.024e6, -125e3, 64, 8e3), &RadioKernelTable::ChannelSelector,
               60001);
    check_slot("ChannelSelector /3", ChannelSelector::make(96e3, 20e3, 3, 12e3), &RadioKernelTable::ChannelSelector, 30001);
    check_slot("Resampler 2.4M -> 48k", Resampler::make(2.4e6, 48e3), &RadioKernelTable::Resampler, 120001);
    check_slot("Resampler 44.1k -> 48k", Resampler::make(44.1e3, 48e3), &RadioKernelTable::Resampler, 30001);
    check_slot("RealResampler 48k -> 44.1k", RealResampler::make(48e3, 44.1e3), &RadioKernelTable::RealResampler, 30001);
    check_slot("Resampler 2.048M -> 44.1k, two stages, outputs held", Resampler::make(2.048e6, 44.1e3),
               &RadioKernelTable::Resampler, 120001);
    check_slot("RealResampler 2.048M -> 48k, two stages, outputs held", RealResampler::make(2.048e6, 48e3),
               &RadioKernelTable::RealResampler, 60001);
    check_slot("Upconverter x20", Upconverter::make(48e3, 20, 200e3, 16e3), &RadioKernelTable::Upconverter, 6001);
}

TEST(receivers_and_transmitter_on_every_radio_level) {
    using halvo::radio::Receiver;
    using halvo::radio::Transmitter;
    check_slot("Receiver nbfm 240k", Receiver::make("nbfm", 240e3, 30e3, 48e3, -30.0), &RadioKernelTable::Receiver, 60001);
    check_slot("Receiver wbfm 2.4M", Receiver::make("wbfm", 2.4e6, -300e3), &RadioKernelTable::Receiver, 240001);
    check_slot("Transmitter nbfm 48k -> 240k", Transmitter::make("nbfm", 48e3, 240e3, 25e3), &RadioKernelTable::Transmitter,
               12001);
    // Its audio resampler 44.1 kHz -> 1.25 kHz in two stages, outputs held until due.
    const Transmitter cw = Transmitter::make("cw", 44.1e3, 256e3, 10e3);
    CHECK(cw.has_resampler && cw.resampler.holds());
    check_slot("Transmitter cw 44.1k -> 256k", cw, &RadioKernelTable::Transmitter, 12001);
}

TEST(the_process_runs_the_fastest_radio_level) {
    // The table the process dispatches to. The test checks its address, not just its contents,
    // against the highest level this CPU runs: v4, else v3, else the baseline.
    const RadioKernelTable& active = halvo::kernels::active<RadioKernelTable>();
#if defined(__x86_64__)
    const RadioKernelTable* want = halvo::kernels::has_x86_64_v4()  ? &halvo::kernels::radio_x86_64_v4
                                   : halvo::port::has_x86_64_v3() ? &halvo::kernels::radio_x86_64_v3
                                                                  : &halvo::kernels::radio_baseline;
    halvo_test::info("active level %s", active.level);
    CHECK(&active == want);
#else
    // Away from x86-64, the baseline is the only level.
    CHECK(&active == &halvo::kernels::radio_baseline);
#endif
}

HALVO_TEST_MAIN()
