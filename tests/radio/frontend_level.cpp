// The front end's sample loops compiled for one instruction-set level
// (HALVO_TEST_LEVEL names it; the build sets the -march flags).
#include "radio/frontend/channel_selector.hpp"
#include "radio/frontend/resampler.hpp"
#include "radio/frontend/upconverter.hpp"
#include "level_fn.hpp"

using halvo::cf32;
using namespace halvo::frontend;

HALVO_LEVEL_FN(selector_process, ChannelSelector, cf32, cf32)
HALVO_LEVEL_FN(resampler_process, Resampler, cf32, cf32)
HALVO_LEVEL_FN(real_resampler_process, RealResampler, float, float)
HALVO_LEVEL_FN(upconverter_process, Upconverter, cf32, cf32)
