#pragma once
// A property that must hold for every input: a breach stops the run so that libFuzzer keeps the input.

#include <cstdlib>

inline void fuzz_check(bool condition) {
    if (!condition) std::abort();
}
