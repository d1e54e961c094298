// For a NAME_level.cpp, compiled once per instruction-set level (its build
// sets the -march flags and HALVO_TEST_LEVEL to baseline, v3 or v4):
// HALVO_LEVEL_FN(name, T, S, O) defines name_<level>(T&, const S*, O*, n),
// the class's sample loop instantiated for this file's level. Nothing else
// belongs here: an inline function in a header compiled at several levels
// could be linked in from the wrong one.
#pragma once

#include <cstddef>

namespace {
struct Isa {};
}  // namespace

#define HALVO_CAT2(a, b) a##b
#define HALVO_CAT(a, b) HALVO_CAT2(a, b)

#define HALVO_LEVEL_FN(name, T, S, O)                                                      \
    void HALVO_CAT(name##_, HALVO_TEST_LEVEL)(T & c, const S* in, O* out, std::size_t n) { \
        c.process<Isa>(in, out, n);                                                        \
    }
