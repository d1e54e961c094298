// The instruction-set levels of the radio classes' sample loops, from the
// side that calls them (the tests and the dump programs): which levels this
// CPU runs, the loops' declarations, and the list or pick of them. Each loop
// is defined once per level by a NAME_level.cpp (see level_fn.hpp).
#pragma once

#include <cstddef>
#include <vector>

namespace halvo_levels {

[[maybe_unused]] inline bool has_v3() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

[[maybe_unused]] inline bool has_v4() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
#else
    return false;
#endif
}

template <class T, class S, class O>
struct Level {
    const char* name;
    void (*fn)(T&, const S*, O*, std::size_t);
};

}  // namespace halvo_levels

// name_baseline, name_v3 and name_v4 for a class T taking S and writing O
// (the v3 and v4 definitions exist on x86-64 only).
#define HALVO_DECLARE_LEVELS(name, T, S, O)               \
    void name##_baseline(T&, const S*, O*, std::size_t); \
    void name##_v3(T&, const S*, O*, std::size_t);       \
    void name##_v4(T&, const S*, O*, std::size_t);

// Every level this CPU runs, as a std::vector<Level<T, S, O>>; and the one a
// program that runs a single level takes (x86-64-v3 where the CPU has it).
#if defined(__x86_64__)
#define HALVO_LEVELS(name, T, S, O)                                                         \
    [] {                                                                                    \
        std::vector<halvo_levels::Level<T, S, O>> out{{"baseline", name##_baseline}};       \
        if (halvo_levels::has_v3()) out.push_back({"x86-64-v3", name##_v3});                \
        if (halvo_levels::has_v4()) out.push_back({"x86-64-v4", name##_v4});                \
        return out;                                                                         \
    }()
#define HALVO_PICK(name) (halvo_levels::has_v3() ? name##_v3 : name##_baseline)
#else
#define HALVO_LEVELS(name, T, S, O) std::vector<halvo_levels::Level<T, S, O>>{{"baseline", name##_baseline}}
#define HALVO_PICK(name) name##_baseline
#endif
