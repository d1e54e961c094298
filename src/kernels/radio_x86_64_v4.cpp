// halvo_radio's sample loops compiled for x86-64-v4 (AVX-512 F, BW, CD, DQ,
// VL): the FIR engine's sixteen partial sums are one vector. halvo_sdr's
// classes have no table here; they run at x86-64-v3. Same operations, same
// order, same bits as the other levels.
// (Empty in the arm64 slice of a universal macOS build.)
#if defined(__x86_64__)
#define HALVO_LEVEL_NAME "x86-64-v4"
#define HALVO_LEVEL_RADIO_TABLE radio_x86_64_v4
#include "level.inc"
#endif
