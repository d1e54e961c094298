// Streamed input asked for ahead of its use.
//
// A call's input is read once, front to back, and is usually far larger than
// the caches. Asked for 32 KiB ahead, one cache line at a time as the loop
// reads (a prefetch into the outer caches), it is there when the loop gets to
// it; left to the hardware's own prefetcher, the loads of a 16 MB input
// waited on memory (ChannelSelector /64: 2.1 ns per sample against 1.1 with
// the input in cache, 1.35 with the requests). A prefetch never faults, so
// asking past the end of the input is harmless. Changes only the time.
#pragma once

#include <cstdint>

#include "fp.hpp"

namespace halvo::simd {

inline constexpr unsigned kAheadBytes = 32768;

// The cache line kAheadBytes after p. The address is formed as an integer:
// it may lie past the end of p's array, where pointer arithmetic would be
// undefined.
HALVO_INLINE void ask_ahead(const void* p) {
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(p) + kAheadBytes), 0, 1);
}

}  // namespace halvo::simd
