// What the *_dump programs share: the choice of the sample loops' build and
// raw files read and written whole. A file that cannot be opened ends the
// program with status 2.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <vector>

// name##_v3 where the CPU runs the x86-64-v3 build, else name##_baseline.
#if defined(__x86_64__)
#define HALVO_PICK(name) (halvo_dump::v3() ? name##_v3 : name##_baseline)
#else
#define HALVO_PICK(name) name##_baseline
#endif

namespace halvo_dump {

[[maybe_unused]] inline bool v3() {
#if defined(__x86_64__)
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

template <class S>
std::vector<S> read_all(const char* path) {
    std::vector<S> x;
    FILE* f = std::fopen(path, "rb");
    if (!f) std::exit(2);
    S s;
    while (std::fread(&s, sizeof s, 1, f) == 1) x.push_back(s);
    std::fclose(f);
    return x;
}

template <class S>
void write_all(const char* path, const S* y, std::size_t n) {
    FILE* f = std::fopen(path, "wb");
    if (!f) std::exit(2);
    std::fwrite(y, sizeof(S), n, f);
    std::fclose(f);
}

template <class S>
void write_all(const char* path, const std::vector<S>& y) {
    write_all(path, y.data(), y.size());
}

}  // namespace halvo_dump
