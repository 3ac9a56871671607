#pragma once
// The piece-by-piece normalising and hashing behind normalize_and_hash_into, open to its tests.

#include <cstddef>
#include <string>
#include <string_view>

#include "normalize/normalize.hpp"

namespace corvane {

// Values longer than this are normalised and hashed in pieces of about kValuePiece bytes.
inline constexpr std::size_t kLongValue = std::size_t{1} << 16;
inline constexpr std::size_t kValuePiece = std::size_t{1} << 16;

// normalize_and_hash_into for a value of any length, in pieces of about `piece` bytes.
ValueStatus normalize_and_hash_in_pieces(std::string_view value, DataFormat format, HashAlgorithm algorithm,
                                         std::size_t piece, NormalizedValue& scratch, std::string& digest);

}  // namespace corvane
