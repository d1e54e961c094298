// What the *_dump programs share: raw files read and written whole. A file
// that cannot be opened ends the program with status 2.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace halvo_dump {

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
