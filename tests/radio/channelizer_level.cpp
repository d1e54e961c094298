// The channelizer's sample loop compiled for one instruction-set level
// (HALVO_TEST_LEVEL names it; the build sets the -march flags), wrapped as
// the module's level tables wrap it (kernels/bank_level.inc): the
// channelizer's loop writes every NaN as the one quiet NaN itself; the
// receiver bank's output is rewritten after the call.
#include "radio/channelizer.hpp"
#include "radio/receiver_bank.hpp"
#include "simd/canonical_nan.hpp"
#include "level_fn.hpp"

void HALVO_CAT(channelizer_process_, HALVO_TEST_LEVEL)(halvo::Channelizer& c, const halvo::cf32* in,
                                                       halvo::cf32* out, std::size_t n) {
    static_assert(halvo::Channelizer::kWritesCanonicalNans, "the channelizer's loop writes the one quiet NaN itself");
    c.process<Isa>(in, out, n);
}

void HALVO_CAT(receiver_bank_process_, HALVO_TEST_LEVEL)(halvo::radio::ReceiverBank& b, const halvo::cf32* in,
                                                         float* out, std::size_t n) {
    const std::size_t count = static_cast<std::size_t>(b.output_rows()) * b.output_count(n);
    b.process<Isa>(in, out, n);
    halvo::simd::canonicalise_nans<Isa>(out, count);
}
