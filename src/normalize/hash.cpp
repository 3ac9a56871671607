// The low-level SHA256_*/MD5_* functions are deprecated in OpenSSL 3, but on 3.0 the EVP path costs about
// twice the digest of a short value: every EVP_DigestInit frees and re-creates the provider's state, and
// copying a prepared context is hardly cheaper. The low-level calls run the same assembly on a context on
// the stack and give the same bytes, so the warning is silenced here and nowhere else.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>
#include <openssl/sha.h>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "normalize/digest.hpp"
#include "normalize/normalize.hpp"

namespace corvane {

namespace {

// The application cannot produce a correct output file without its digests, so a failing digest call
// ends the process instead of writing wrong cells.
[[noreturn]] void digest_failed() {
    std::fprintf(stderr, "corvane: digest computation failed\n");
    std::abort();
}

}  // namespace

std::size_t compute_digest(std::string_view text, HashAlgorithm algorithm,
                           unsigned char (&out)[kMaxDigestSize]) {
    if (algorithm == HashAlgorithm::md5) {
        MD5_CTX ctx;
        if (MD5_Init(&ctx) != 1 || MD5_Update(&ctx, text.data(), text.size()) != 1 ||
            MD5_Final(out, &ctx) != 1)
            digest_failed();
        return MD5_DIGEST_LENGTH;
    }
    SHA256_CTX ctx;
    if (SHA256_Init(&ctx) != 1 || SHA256_Update(&ctx, text.data(), text.size()) != 1 ||
        SHA256_Final(out, &ctx) != 1)
        digest_failed();
    return SHA256_DIGEST_LENGTH;
}

namespace {

// Writes two lower-case hex digits per byte; `length` is a multiple of 16.
void write_hex(const unsigned char* bytes, std::size_t length, char* out) {
#if defined(__SSE2__) || defined(_M_X64)
    // Sixteen bytes at a time: split the nibbles, map 0..15 to '0'..'9', 'a'..'f', interleave high and low.
    const __m128i low_nibble = _mm_set1_epi8(0x0F);
    const __m128i nine = _mm_set1_epi8(9);
    const __m128i zero_char = _mm_set1_epi8('0');
    const __m128i letter_offset = _mm_set1_epi8('a' - '0' - 10);
    const auto to_chars = [&](__m128i nibbles) {
        const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(nibbles, nine), letter_offset);
        return _mm_add_epi8(_mm_add_epi8(nibbles, zero_char), letters);
    };
    for (std::size_t i = 0; i < length; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        const __m128i high = to_chars(_mm_and_si128(_mm_srli_epi16(v, 4), low_nibble));
        const __m128i low = to_chars(_mm_and_si128(v, low_nibble));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(high, low));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), _mm_unpackhi_epi8(high, low));
    }
#else
    constexpr char kHexDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < length; ++i) {
        out[2 * i] = kHexDigits[bytes[i] >> 4];
        out[2 * i + 1] = kHexDigits[bytes[i] & 0x0F];
    }
#endif
}

}  // namespace

std::string hash_value(std::string_view text, HashAlgorithm algorithm) {
    unsigned char digest[kMaxDigestSize];
    const std::size_t length = compute_digest(text, algorithm, digest);
    std::string hex(length * 2, '\0');
    write_hex(digest, length, hex.data());
    return hex;
}

void hash_value_into(std::string_view text, HashAlgorithm algorithm, std::string& out) {
    unsigned char digest[kMaxDigestSize];
    const std::size_t length = compute_digest(text, algorithm, digest);
    out.resize(length * 2);
    write_hex(digest, length, out.data());
}

struct DigestStream::State {
    MD5_CTX md5;
    SHA256_CTX sha256;
};

DigestStream::DigestStream(HashAlgorithm algorithm) : algorithm_(algorithm), state_(new State) {
    const int started =
        algorithm == HashAlgorithm::md5 ? MD5_Init(&state_->md5) : SHA256_Init(&state_->sha256);
    if (started != 1) digest_failed();
}

DigestStream::~DigestStream() = default;

void DigestStream::update(std::string_view piece) {
    const int updated = algorithm_ == HashAlgorithm::md5
                            ? MD5_Update(&state_->md5, piece.data(), piece.size())
                            : SHA256_Update(&state_->sha256, piece.data(), piece.size());
    if (updated != 1) digest_failed();
}

void DigestStream::finish_into(std::string& out) {
    unsigned char digest[kMaxDigestSize];
    std::size_t length = SHA256_DIGEST_LENGTH;
    int finished = 0;
    if (algorithm_ == HashAlgorithm::md5) {
        length = MD5_DIGEST_LENGTH;
        finished = MD5_Final(digest, &state_->md5);
    } else {
        finished = SHA256_Final(digest, &state_->sha256);
    }
    if (finished != 1) digest_failed();
    out.resize(length * 2);
    write_hex(digest, length, out.data());
}

}  // namespace corvane
