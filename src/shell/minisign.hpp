#pragma once
// Minisign public keys and signature files, verified with libsodium. A signature is good only when its
// key id is the key's, the file signature verifies and the global signature over the file signature and
// the trusted comment verifies.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/expected.hpp"

namespace corvane::update {

using KeyId = std::array<std::uint8_t, 8>;

struct MinisignKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> public_key{};
};

enum class SignatureAlgorithm {
    Legacy,     // "Ed": Ed25519 over the file itself
    Prehashed,  // "ED": Ed25519 over the file's BLAKE2b-512 digest
};

struct MinisignSignature {
    SignatureAlgorithm algorithm = SignatureAlgorithm::Prehashed;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public-key file: an untrusted comment line and the key line.
Expected<MinisignKey, std::string> parse_public_key_file(std::string_view text);
// The same file as one Base64 text, the form in which the release key is compiled in.
Expected<MinisignKey, std::string> parse_public_key_base64(std::string_view base64);

// The text of a .minisig file: untrusted comment, signature, trusted comment, global signature.
Expected<MinisignSignature, std::string> parse_signature(std::string_view text);

// The key id as a little-endian number in 16 upper-case hex digits (minisign drops the leading zeros).
std::string key_id_hex(const KeyId& id);

// Whether the signature names the key; the verifications below check this first.
Expected<Ok, std::string> check_key_id(const MinisignKey& key, const MinisignSignature& signature);

Expected<Ok, std::string> verify_signature(const MinisignKey& key, const MinisignSignature& signature,
                                           std::span<const std::uint8_t> data);
// Reads the file from `fd` at offset 0 onwards; the prehashed form streams it.
Expected<Ok, std::string> verify_signature_fd(const MinisignKey& key, const MinisignSignature& signature,
                                              int fd);

// The key id and the global signature alone: the trusted comment can be relied on before the file is here.
Expected<Ok, std::string> verify_trusted_comment(const MinisignKey& key, const MinisignSignature& signature);

// The release version that a trusted comment names with its one word "version:X.Y.Z" among words separated
// by spaces or tabs ("timestamp:1767225600 file:corvane version:0.2.0"). Missing, empty, repeated or
// over-long, it is refused with a message.
Expected<std::string, std::string> trusted_comment_version(std::string_view comment);

}  // namespace corvane::update
