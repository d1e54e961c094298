// The audio stage and the receiver compiled for one instruction-set level
// (HALVO_TEST_LEVEL names it; the build sets the -march flags).
#include "radio/audio/agc.hpp"
#include "radio/audio/emphasis.hpp"
#include "radio/audio/squelch.hpp"
#include "radio/receiver.hpp"
#include "radio/transmitter.hpp"
#include "level_fn.hpp"

using halvo::cf32;
using namespace halvo::audio;
using halvo::radio::Receiver;
using halvo::radio::Transmitter;

HALVO_LEVEL_FN(deemphasis_process, Deemphasis, float, float)
HALVO_LEVEL_FN(preemphasis_process, Preemphasis, float, float)
HALVO_LEVEL_FN(squelch_process, PowerSquelch, cf32, cf32)
HALVO_LEVEL_FN(agc_process, Agc, float, float)
HALVO_LEVEL_FN(receiver_process, Receiver, cf32, float)
HALVO_LEVEL_FN(transmitter_process, Transmitter, float, cf32)
