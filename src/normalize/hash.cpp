#include <openssl/evp.h>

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

// The application cannot produce a correct output file without its digests, so a missing algorithm
// (a crypto policy that disables MD5, say) ends the process instead of writing wrong cells.
[[noreturn]] void digest_unavailable(const char* what) {
    std::fprintf(stderr, "corvane: %s\n", what);
    std::abort();
}

// Fetched once per process: implicit fetching by name on every call costs as much as the digest itself.
const EVP_MD* fetched(const char* name) {
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    if (md == nullptr) digest_unavailable("digest algorithm is not available");
    return md;
}

const EVP_MD* digest_for(HashAlgorithm algorithm) {
    static const EVP_MD* const md5 = fetched("MD5");
    static const EVP_MD* const sha256 = fetched("SHA256");
    return algorithm == HashAlgorithm::md5 ? md5 : sha256;
}

// One context per algorithm and thread, reused so that a call allocates nothing inside OpenSSL.
struct ThreadContexts {
    EVP_MD_CTX* md5 = nullptr;
    EVP_MD_CTX* sha256 = nullptr;
    ~ThreadContexts() {
        EVP_MD_CTX_free(md5);
        EVP_MD_CTX_free(sha256);
    }
    EVP_MD_CTX* get(HashAlgorithm algorithm) {
        EVP_MD_CTX*& ctx = algorithm == HashAlgorithm::md5 ? md5 : sha256;
        if (ctx == nullptr) ctx = EVP_MD_CTX_new();
        if (ctx == nullptr) digest_unavailable("cannot allocate a digest context");
        return ctx;
    }
};

thread_local ThreadContexts contexts;

}  // namespace

std::size_t compute_digest(std::string_view text, HashAlgorithm algorithm,
                           unsigned char (&out)[kMaxDigestSize]) {
    const EVP_MD* md = digest_for(algorithm);
    EVP_MD_CTX* ctx = contexts.get(algorithm);
    unsigned int length = 0;
    if (EVP_DigestInit_ex2(ctx, md, nullptr) != 1 || EVP_DigestUpdate(ctx, text.data(), text.size()) != 1 ||
        EVP_DigestFinal_ex(ctx, out, &length) != 1) {
        digest_unavailable("digest computation failed");
    }
    return length;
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

}  // namespace corvane
