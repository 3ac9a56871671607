#pragma once
// Raw digests behind hash_value, for callers that want the bytes (the benchmark compares against them).

#include <cstddef>
#include <string_view>

#include "normalize/normalize.hpp"

namespace corvane {

inline constexpr std::size_t kMaxDigestSize = 32;

// Writes the digest of `text` to `out` and returns its length (16 for md5, 32 for sha256).
std::size_t compute_digest(std::string_view text, HashAlgorithm algorithm,
                           unsigned char (&out)[kMaxDigestSize]);

}  // namespace corvane
