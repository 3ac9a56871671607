#pragma once
// What one file may make a reader hold, the same for every format. A file past a limit is treated
// as damaged: its reader fails with a text that names the limit.

#include <cstdint>

namespace corvane::wb {

// The formats' own sheet size, which every writer keeps to: a position beyond it marks a damaged
// file (and would make a used range of billions of empty rows).
inline constexpr std::uint64_t kMaxRows = 1'048'576;
inline constexpr std::uint64_t kMaxColumns = 16'384;

}  // namespace corvane::wb
