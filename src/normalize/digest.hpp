#pragma once
// Raw digests behind hash_value, for callers that want the bytes (the benchmark compares against them).

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "normalize/normalize.hpp"

namespace corvane {

inline constexpr std::size_t kMaxDigestSize = 32;

// Writes the digest of `text` to `out` and returns its length (16 for md5, 32 for sha256).
std::size_t compute_digest(std::string_view text, HashAlgorithm algorithm,
                           unsigned char (&out)[kMaxDigestSize]);

// A digest of a text handed over in pieces: the same result as hash_value of the pieces joined.
class DigestStream {
public:
    explicit DigestStream(HashAlgorithm algorithm);
    ~DigestStream();
    DigestStream(const DigestStream&) = delete;
    DigestStream& operator=(const DigestStream&) = delete;

    void update(std::string_view piece);
    // The lower-case hexadecimal digest, as hash_value_into writes it. Ends the stream.
    void finish_into(std::string& out);

private:
    struct State;
    HashAlgorithm algorithm_;
    std::unique_ptr<State> state_;
};

}  // namespace corvane
