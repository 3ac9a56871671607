/*
 * Checks hash_value and hash_value_into against a fixed list of digests and against OpenSSL's
 * EVP_Digest at every length from 0 to 300 bytes. Further tests check that they hash the raw bytes
 * of their input, including UTF-8 sequences and an embedded NUL, and that they give the SHA-256
 * result for the cast value 2. They also check that results agree across threads and that values
 * normalize_value makes equal hash alike.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "normalize/normalize.hpp"

namespace corvane {
namespace {

// One expected digest: the input bytes, the algorithm, and the lower-case hex text the functions
// must return.
struct Vector {
    std::string input;
    HashAlgorithm algorithm;
    const char* digest;
};

// RFC 1321 appendix A.5 and the FIPS 180-4 / NIST example messages.
const std::vector<Vector>& published_vectors() {
    // Built once on first use, since the list holds a one-million-byte input; later tests index
    // into it, so its order matters.
    static const std::vector<Vector> vectors = {
        {"", HashAlgorithm::md5, "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", HashAlgorithm::md5, "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", HashAlgorithm::md5, "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", HashAlgorithm::md5, "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", HashAlgorithm::md5, "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", HashAlgorithm::md5,
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         HashAlgorithm::md5, "57edf4a22be3c955ac49da2e2107b67a"},
        {"", HashAlgorithm::sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", HashAlgorithm::sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", HashAlgorithm::sha256,
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmno"
         "pqrs"
         "tnopqrstu",
         HashAlgorithm::sha256, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), HashAlgorithm::sha256,
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    return vectors;
}

TEST(HashValueTest, MatchesPublishedVectors) {
    for (const Vector& v : published_vectors()) {
        EXPECT_EQ(hash_value(v.input, v.algorithm), v.digest) << v.input.substr(0, 40);
    }
}

TEST(HashValueIntoTest, OverwritesTheBuffer) {
    // Starts longer than any digest (64 characters for SHA-256) and filled with X. A call that
    // wrote only a prefix or appended to the buffer would leave characters behind and fail.
    std::string out(200, 'X');
    for (const Vector& v : published_vectors()) {
        hash_value_into(v.input, v.algorithm, out);
        EXPECT_EQ(out, v.digest) << v.input.substr(0, 40);
    }
}

TEST(HashValueTest, SwitchingAlgorithmsOnOneThreadKeepsResults) {
    // No state may carry from one call or algorithm into the next.
    const Vector& md5 = published_vectors()[2];
    // Index 2 is the md5 entry for abc and index 8 the sha256 entry for abc; alternating them
    // three times catches state left over from the previous call.
    const Vector& sha = published_vectors()[8];
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(hash_value(md5.input, md5.algorithm), md5.digest);
        EXPECT_EQ(hash_value(sha.input, sha.algorithm), sha.digest);
    }
}

// Every length across the padding boundaries of the 64-byte blocks (55/56, 63/64, 119/120) and a few
// blocks beyond, against OpenSSL's generic interface as an independent path to the same digests.
TEST(HashValueTest, AgreesWithTheGenericDigestInterfaceAtEveryLength) {
    std::string input;
    // Byte i is (i*37+11) mod 256, e.g. 11, 48, 85 for i = 0, 1, 2; every prefix of this one
    // buffer is a test input.
    for (int i = 0; i < 300; ++i) input.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
    for (const auto& [algorithm, md] :
         {std::pair{HashAlgorithm::md5, EVP_md5()}, {HashAlgorithm::sha256, EVP_sha256()}}) {
        for (std::size_t length = 0; length <= input.size(); ++length) {
            unsigned char bytes[EVP_MAX_MD_SIZE];
            unsigned int size = 0;
            // EVP_Digest returns 1 on success and writes the digest length to size; the null
            // engine argument selects the default implementation.
            ASSERT_EQ(EVP_Digest(input.data(), length, bytes, &size, md, nullptr), 1);
            std::string expected;
            for (unsigned int i = 0; i < size; ++i) {
                char hex[3];
                // Two lower-case hex digits per byte; hex has room for the terminating NUL that
                // snprintf writes.
                std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
                expected += hex;
            }
            // Taking substr of a string_view passes the prefix without copying, so all 301 lengths
            // share one buffer.
            EXPECT_EQ(hash_value(std::string_view(input).substr(0, length), algorithm), expected)
                << "length " << length << (algorithm == HashAlgorithm::md5 ? " md5" : " sha256");
        }
    }
}

TEST(HashValueTest, AnyValueButMd5SelectsSha256) {
    // No enumerator is named here; the expected text equals the sha256 digest listed for abc.
    const auto other = static_cast<HashAlgorithm>(2);
    EXPECT_EQ(hash_value("abc", other), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(HashValueTest, HashesUtf8Bytes) {
    // U+00E9 is C3 A9 in UTF-8; its digests differ from those of the Latin-1 byte E9 or UTF-16 E9 00.
    EXPECT_EQ(hash_value("\u00E9", HashAlgorithm::md5), "66ddcd97cfdeabb2f6fb8a999b4bc76f");
    EXPECT_EQ(hash_value("\u00E9", HashAlgorithm::sha256),
              "4a99557e4033c3539de2eb65472017cad5f9557f7a0625a09f1c3f6e2ba69c4c");
    // Neither the single byte E9 nor the two bytes E9 00 may hash like the UTF-8 pair, so nothing
    // is re-encoded before hashing.
    EXPECT_NE(hash_value("\xE9", HashAlgorithm::md5), hash_value("\u00E9", HashAlgorithm::md5));
    EXPECT_NE(hash_value(std::string("\xE9\x00", 2), HashAlgorithm::md5),
              hash_value("\u00E9", HashAlgorithm::md5));
}

TEST(HashValueTest, EmbeddedNulIsHashed) {
    // The length argument keeps the NUL and the b; built from the bare literal, the string would
    // end at the NUL and equal a.
    EXPECT_NE(hash_value(std::string("a\0b", 3), HashAlgorithm::sha256),
              hash_value("a", HashAlgorithm::sha256));
}

TEST(HashValueTest, OutputIsLowerCaseHexOfFixedLength) {
    // The 300 bytes of 0xFF are not valid UTF-8, so the output format must hold for any bytes.
    const std::string inputs[] = {"", "x", "+123456", "john.doe@example.com", std::string(300, '\xFF')};
    for (const std::string& input : inputs) {
        for (const auto& [algorithm, length] :
             {std::pair{HashAlgorithm::md5, 32u}, {HashAlgorithm::sha256, 64u}}) {
            const std::string digest = hash_value(input, algorithm);
            EXPECT_EQ(digest.size(), length);
            EXPECT_TRUE(std::all_of(digest.begin(), digest.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
            })) << digest;
        }
    }
}

TEST(HashValueTest, NormalisedValuesHashAsTheirText) {
    const NormalizedValue a = normalize_value("John.Doe@Example.COM", DataFormat::email);
    const NormalizedValue b = normalize_value(" john.doe @ example.com ", DataFormat::email);
    EXPECT_EQ(hash_value(a.normalized_text, HashAlgorithm::sha256),
              hash_value(b.normalized_text, HashAlgorithm::sha256));

    const NormalizedValue plus = normalize_value("+1 555 0100", DataFormat::phone);
    const NormalizedValue bare = normalize_value("1 555 0100", DataFormat::phone);
    // Normalisation keeps the leading plus, so the two texts differ and their digests must differ
    // under both algorithms.
    EXPECT_NE(hash_value(plus.normalized_text, HashAlgorithm::sha256),
              hash_value(bare.normalized_text, HashAlgorithm::sha256));
    EXPECT_NE(hash_value(plus.normalized_text, HashAlgorithm::md5),
              hash_value(bare.normalized_text, HashAlgorithm::md5));
}

TEST(HashValueTest, ConcurrentCallsAgree) {
    // Results under concurrent calls must equal the single-threaded ones.
    std::vector<std::string> inputs;
    for (int i = 0; i < 64; ++i) inputs.push_back("user" + std::to_string(i) + "@example.com");
    std::vector<std::string> expected;
    for (const std::string& input : inputs) {
        // Computed on this thread before any worker starts, so the reference does not depend on
        // concurrency.
        expected.push_back(hash_value(input, HashAlgorithm::sha256) + hash_value(input, HashAlgorithm::md5));
    }
    constexpr int kThreads = 8;
    std::vector<std::vector<std::string>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each worker writes only its own results[t] and only reads the shared inputs, so the
        // vectors need no lock; each round makes 128 calls.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                // Cleared every round, so only the last round's 64 entries are compared.
                results[t].clear();
                for (const std::string& input : inputs) {
                    results[t].push_back(hash_value(input, HashAlgorithm::sha256) +
                                         hash_value(input, HashAlgorithm::md5));
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(results[t], expected) << "thread " << t;
}

}  // namespace
}  // namespace corvane
