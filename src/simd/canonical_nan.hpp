// The NaN rule: every NaN a kernel writes is the one quiet NaN 0x7FC00000.
//
// Which NaN an operation returns when its operands hold several (or when it
// makes a new one, as inf - inf does) depends on the hardware and on the
// operand order the compiler picks for each instruction: x86 returns the
// first operand's NaN, and a vector multiply may be emitted with its operands
// the other way round from the scalar one; ARM's default NaN differs from
// x86's. So the sign and payload of a NaN output are not fixed by the
// arithmetic, and a stream cut in another place, or run on another level,
// could give another NaN. The rule fixes them where the output is written:
// that a value is NaN is part of the result, which NaN is not, and every NaN
// becomes kCanonicalNan. Non-NaN values pass through untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace halvo::simd {

inline constexpr std::uint32_t kCanonicalNan = 0x7FC00000u;

// One register of 32-bit lanes for the scans below: eight with AVX2, else
// four (SSE2, NEON). A type wider than the registers is split by GCC
// through the stack. Internal linkage (const, not inline): each level's
// translation unit has its own width.
#if defined(__AVX2__)
constexpr std::size_t kScanLanes = 8;
#else
constexpr std::size_t kScanLanes = 4;
#endif
typedef std::int32_t scan_lanes __attribute__((vector_size(4 * kScanLanes)));

// The NaN rule where a kernel writes its output: a NaN as the one quiet
// NaN, anything else as it is (an integer compare on the bits: a NaN's
// magnitude bits exceed infinity's), in registers, so the kernel needs no
// second pass over the output. V: a vector of float lanes.
[[gnu::always_inline]] inline float canonical(float v) {
    std::uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    if ((u & 0x7FFFFFFFu) > 0x7F800000u) u = kCanonicalNan;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

template <class V>
[[gnu::always_inline]] inline V canonical(V v) {
    using M = decltype(v < v);
    M i;
    std::memcpy(&i, &v, sizeof v);
    const M nan = (i & 0x7FFFFFFF) > 0x7F800000;  // all ones in a NaN lane
    i = (i & ~nan) | (nan & static_cast<std::int32_t>(kCanonicalNan));
    std::memcpy(&v, &i, sizeof v);
    return v;
}

// Rewrites every NaN among count floats at p as kCanonicalNan. A template on
// the caller's level tag (a type with internal linkage), so each instruction
// set level keeps its own copy and never shares one with another level.
template <class Isa>
[[gnu::always_inline]] inline void canonicalise_nans(float* p, std::size_t count) {
    constexpr std::size_t kLanes = kScanLanes;
    typedef float lanes __attribute__((vector_size(4 * kScanLanes)));
    std::size_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        lanes v;
        std::memcpy(&v, p + i, sizeof v);
        v = canonical(v);
        std::memcpy(p + i, &v, sizeof v);
    }
    for (; i < count; ++i) p[i] = canonical(p[i]);
}

// Whether any of count floats at p is an infinity or a NaN (integer
// compares on the bit patterns, as above). A template on the caller's level
// tag for the same reason as canonicalise_nans.
template <class Isa>
[[gnu::always_inline]] inline bool any_non_finite(const float* p, std::size_t count) {
    constexpr std::size_t kLanes = kScanLanes;
    typedef scan_lanes lanes;
    lanes seen{};
    std::size_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        lanes v;
        std::memcpy(&v, p + i, sizeof v);
        seen |= (v & 0x7FFFFFFF) >= 0x7F800000;  // all ones in a lane holding an infinity or a NaN
    }
    std::int32_t any = 0;
    for (std::size_t l = 0; l < kLanes; ++l) any |= seen[l];
    for (; i < count; ++i) {
        std::uint32_t u;
        std::memcpy(&u, p + i, sizeof u);
        any |= (u & 0x7FFFFFFFu) >= 0x7F800000u;
    }
    return any != 0;
}

}  // namespace halvo::simd
