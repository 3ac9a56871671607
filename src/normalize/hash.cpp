#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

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

std::string hash_value(std::string_view text, HashAlgorithm algorithm) {
    static constexpr char kHexDigits[] = "0123456789abcdef";
    unsigned char digest[kMaxDigestSize];
    const std::size_t length = compute_digest(text, algorithm, digest);
    std::string hex(length * 2, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        hex[2 * i] = kHexDigits[digest[i] >> 4];
        hex[2 * i + 1] = kHexDigits[digest[i] & 0x0F];
    }
    return hex;
}

}  // namespace corvane
