// Runs a Channelizer over a raw complex64 file for the NumPy model test
// (model_check.py): channelizer_dump M OVERSAMPLE STOPBAND_DB IN OUT TAPS
// [CALL_SIZES...]. OUT gets the outputs joined along time, channel-major
// (M rows); TAPS the prototype as float32. The sample loop is the x86-64-v3
// build where the CPU has it, else the baseline one.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "radio/channelizer.hpp"
#include "dump_io.hpp"
#include "levels.hpp"

using halvo::cf32;
using halvo::Channelizer;
HALVO_DECLARE_LEVELS(channelizer_process, Channelizer, cf32, cf32)

int main(int argc, char** argv) {
    if (argc < 7) return 2;
    Channelizer c = Channelizer::make(1.0, std::atoi(argv[1]), std::atoi(argv[2]), std::atof(argv[3]));
    const std::vector<cf32> x = halvo_dump::read_all<cf32>(argv[4]);
    auto fn = HALVO_PICK(channelizer_process);
    std::vector<std::size_t> sizes;
    for (int i = 7; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    if (sizes.empty()) sizes.push_back(x.size());
    std::vector<std::vector<cf32>> rows(static_cast<std::size_t>(c.m));
    std::size_t at = 0;
    for (std::size_t n : sizes) {
        if (at + n > x.size()) return 3;
        const std::size_t frames = c.output_count(n);
        std::vector<cf32> out(static_cast<std::size_t>(c.m) * frames);
        fn(c, x.data() + at, out.data(), n);
        at += n;
        for (std::size_t k = 0; k < rows.size(); ++k) rows[k].insert(rows[k].end(), out.begin() + k * frames, out.begin() + (k + 1) * frames);
    }
    std::vector<cf32> joined;
    for (const auto& r : rows) joined.insert(joined.end(), r.begin(), r.end());
    halvo_dump::write_all(argv[5], joined);
    halvo_dump::write_all(argv[6], c.taps.data(), c.taps.size());
    return 0;
}
