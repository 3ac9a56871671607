/*
 * Parses minisign public keys and .minisig signature files and verifies downloads against them
 * with libsodium. The parse functions split text with Lines, decode each line with decode_base64
 * and copy fixed-size fields out by byte offset. The verify functions compare key ids first. They
 * then check the Ed25519 file signature over either the raw data (Legacy) or its 64-byte BLAKE2b
 * digest (Prehashed), and finally the global signature over the file signature plus the trusted
 * comment. Every public function except key_id_hex, check_key_id and trusted_comment_version first
 * makes sure sodium_init has run, through one process-wide flag.
 */
#include "shell/minisign.hpp"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "shell/semver.hpp"

namespace corvane::update {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// sodium_init runs once, on the first call from any entry point. C++ initialises the
// function-local static exactly once even with concurrent callers, and a failure is remembered, so
// every later call fails too.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Line by line; a trailing '\r' is dropped so that files saved with CRLF line ends still read.
class Lines {
public:
    explicit Lines(std::string_view text) : rest_(text) {}

    // Each call returns the text up to the next '\n'. The text after the last newline is returned
    // too, even when empty: "a\n" yields "a" and then "", and only the call after that gives
    // nullopt.
    std::optional<std::string_view> next() {
        if (done_) return std::nullopt;
        auto nl = rest_.find('\n');
        std::string_view line = rest_.substr(0, nl);
        if (nl == std::string_view::npos) {
            done_ = true;
            rest_ = {};
        } else {
            rest_ = rest_.substr(nl + 1);
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return line;
    }

    // Only blank lines may follow the last line that counts.
    bool only_blank_left() const { return rest_.find_first_not_of(" \t\r\n") == std::string_view::npos; }

private:
    std::string_view rest_;
    bool done_ = false;
};

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    // The buffer holds more than a well-formed input of this length can decode to;
    // sodium_base642bin writes the actual count into `length`.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // No characters are ignored, and `end` must reach the end of the text. Trailing characters,
    // spaces included, therefore make the line invalid instead of being dropped.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

// Copies exactly N bytes. The caller must make sure `source` has N bytes left, which the size
// check on each decoded line provides.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& target, const std::uint8_t* source) {
    std::memcpy(target.data(), source, N);
}

Expected<Ok, std::string> verify_global_signature(const MinisignKey& key,
                                                  const MinisignSignature& signature) {
    // The global signature covers the 64 file-signature bytes followed directly by the trusted
    // comment, without its "trusted comment: " prefix and with no separator.
    std::vector<std::uint8_t> message(signature.signature.begin(), signature.signature.end());
    message.insert(message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), message.data(), message.size(),
                                    key.public_key.data()) != 0)
        return unexpected(std::string("The update's trusted comment does not match its signature."));
    return Ok{};
}

Expected<Ok, std::string> verify_message(const MinisignKey& key, const MinisignSignature& signature,
                                         const std::uint8_t* message, std::size_t size) {
    // The file signature is checked before the global one, so a wrong file reports the file
    // mismatch even when the comment is also wrong.
    if (crypto_sign_verify_detached(signature.signature.data(), message, size, key.public_key.data()) != 0)
        return unexpected(std::string("The update's signature does not match the downloaded file."));
    return verify_global_signature(key, signature);
}

Expected<Ok, std::string> read_failure(int error) {
    return unexpected("Could not read the downloaded update: " + std::string(std::strerror(error)) + ".");
}

}  // namespace

Expected<MinisignKey, std::string> parse_public_key_file(std::string_view text) {
    if (!sodium_ready()) return unexpected(std::string("The signature library could not be initialised."));
    Lines lines(text);
    auto comment = lines.next();
    // A missing first line, or one not starting with the untrusted-comment prefix, is refused; the
    // comment's own text is never used.
    if (!comment || !comment->starts_with(kUntrusted))
        return unexpected(std::string("The public key does not start with an untrusted comment line."));
    auto key_line = lines.next();
    if (!key_line || key_line->empty()) return unexpected(std::string("The public key has no key line."));
    if (!lines.only_blank_left())
        return unexpected(std::string("The public key has text after its key line."));
    auto bytes = decode_base64(*key_line);
    if (!bytes) return unexpected(std::string("The public key's key line is not Base64."));
    // A key line decodes to 42 bytes: a 2-byte algorithm tag, the 8-byte key id at offset 2 and
    // the 32-byte Ed25519 public key at offset 10.
    if (bytes->size() != 42)
        return unexpected("The public key's key line holds " + std::to_string(bytes->size()) +
                          " bytes instead of 42.");
    // Keys take only the "Ed" tag; the "ED" tag is accepted only on signatures.
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return unexpected(std::string("The public key is not an Ed25519 key."));
    MinisignKey key;
    copy_into(key.key_id, bytes->data() + 2);
    copy_into(key.public_key, bytes->data() + 10);
    return key;
}

Expected<MinisignKey, std::string> parse_public_key_base64(std::string_view base64) {
    if (!sodium_ready()) return unexpected(std::string("The signature library could not be initialised."));
    // There are two layers of decoding: this one recovers the key file's text, and
    // parse_public_key_file then decodes that file's key line again.
    auto file = decode_base64(base64);
    if (!file) return unexpected(std::string("The public key is not Base64."));
    return parse_public_key_file(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Expected<MinisignSignature, std::string> parse_signature(std::string_view text) {
    if (!sodium_ready()) return unexpected(std::string("The signature library could not be initialised."));
    // An empty or all-blank text is refused up front. The first lines.next() always yields a line,
    // so `untrusted` is dereferenced without a check.
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
        return unexpected(std::string("The update has no signature."));
    Lines lines(text);
    auto untrusted = lines.next();
    if (!untrusted->starts_with(kUntrusted))
        return unexpected(
            std::string("The update's signature does not start with an untrusted comment line."));
    auto signature_line = lines.next();
    if (!signature_line || signature_line->empty())
        return unexpected(std::string("The update's signature is truncated: it has no signature line."));
    auto bytes = decode_base64(*signature_line);
    if (!bytes) return unexpected(std::string("The update's signature line is not Base64."));
    // 74 bytes: a 2-byte algorithm tag, the 8-byte key id at offset 2 and the 64-byte Ed25519
    // signature at offset 10.
    if (bytes->size() != 74)
        return unexpected("The update's signature line holds " + std::to_string(bytes->size()) +
                          " bytes instead of 74.");
    MinisignSignature signature;
    // The tag picks the verification path: "Ed" means the file bytes were signed, "ED" means their
    // BLAKE2b digest was. Any other tag ends parsing.
    if ((*bytes)[0] == 'E' && (*bytes)[1] == 'd')
        signature.algorithm = SignatureAlgorithm::Legacy;
    else if ((*bytes)[0] == 'E' && (*bytes)[1] == 'D')
        signature.algorithm = SignatureAlgorithm::Prehashed;
    else
        return unexpected(std::string("The update's signature uses an unknown algorithm."));
    copy_into(signature.key_id, bytes->data() + 2);
    copy_into(signature.signature, bytes->data() + 10);

    auto trusted = lines.next();
    // An empty line counts as missing, so a blank line between the signature and the trusted
    // comment is refused, not skipped.
    if (!trusted || trusted->empty())
        return unexpected(std::string("The update's signature is truncated: it has no trusted comment."));
    if (!trusted->starts_with(kTrusted))
        return unexpected(
            std::string("The update's signature has no trusted comment line after the signature."));
    // Only the prefix is removed; the rest is kept byte for byte, trailing spaces included,
    // because the global signature covers exactly these bytes.
    signature.trusted_comment = std::string(trusted->substr(kTrusted.size()));
    auto global_line = lines.next();
    if (!global_line || global_line->empty())
        return unexpected(std::string("The update's signature is truncated: it has no global signature."));
    auto global = decode_base64(*global_line);
    if (!global) return unexpected(std::string("The update's global signature is not Base64."));
    if (global->size() != 64)
        return unexpected("The update's global signature holds " + std::to_string(global->size()) +
                          " bytes instead of 64.");
    copy_into(signature.global_signature, global->data());
    // Blank lines after the global signature, such as a final newline, are allowed; any other text
    // fails.
    if (!lines.only_blank_left())
        return unexpected(std::string("The update's signature has text after the global signature."));
    return signature;
}

Expected<Ok, std::string> check_key_id(const MinisignKey& key, const MinisignSignature& signature) {
    // This runs before any cryptography, so a key mismatch gets its own message naming both ids in
    // hex.
    if (signature.key_id != key.key_id)
        return unexpected("The update was signed with another key (key id " + key_id_hex(signature.key_id) +
                          ", expected " + key_id_hex(key.key_id) + ").");
    return Ok{};
}

// Bytes are written last to first, two upper-case digits each, always 16 digits with leading zeros
// kept. {0xAB, 0, 0, 0, 0, 0, 0, 0x01} gives "01000000000000AB".
std::string key_id_hex(const KeyId& id) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (auto it = id.rbegin(); it != id.rend(); ++it) {
        out += kDigits[*it >> 4];
        out += kDigits[*it & 15];
    }
    return out;
}

Expected<Ok, std::string> verify_signature(const MinisignKey& key, const MinisignSignature& signature,
                                           std::span<const std::uint8_t> data) {
    if (!sodium_ready()) return unexpected(std::string("The signature library could not be initialised."));
    if (auto ok = check_key_id(key, signature); !ok) return ok;
    // Legacy verifies the data itself. Otherwise the data is hashed with unkeyed BLAKE2b to
    // crypto_generichash_BYTES_MAX (64) bytes, and that digest is what was signed.
    if (signature.algorithm == SignatureAlgorithm::Legacy)
        return verify_message(key, signature, data.data(), data.size());
    std::uint8_t digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, data.data(), data.size(), nullptr, 0);
    return verify_message(key, signature, digest, sizeof digest);
}

Expected<Ok, std::string> verify_signature_fd(const MinisignKey& key, const MinisignSignature& signature,
                                              int fd) {
    if (!sodium_ready()) return unexpected(std::string("The signature library could not be initialised."));
    if (auto ok = check_key_id(key, signature); !ok) return ok;
    // Reads in 64 KiB chunks. Legacy gathers the whole file in `whole` because
    // crypto_sign_verify_detached takes the complete message; Prehashed only feeds each chunk into
    // the hash state.
    std::vector<std::uint8_t> buffer(1 << 16);
    std::vector<std::uint8_t> whole;
    crypto_generichash_state state;
    // The state is initialised for both algorithms, but the Legacy path never uses it.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    off_t offset = 0;
    for (;;) {
        // pread with an explicit offset starts at byte 0 whatever the descriptor's current
        // position, and it leaves that position unchanged.
        ssize_t n = pread(fd, buffer.data(), buffer.size(), offset);
        if (n < 0) {
            // An interrupted read is retried at the same offset; any other error ends the check
            // with the system's message for errno.
            if (errno == EINTR) continue;
            return read_failure(errno);
        }
        // End of file. An empty file is verified as the empty message, or as the digest of no
        // bytes.
        if (n == 0) break;
        offset += n;
        if (signature.algorithm == SignatureAlgorithm::Legacy)
            whole.insert(whole.end(), buffer.begin(), buffer.begin() + n);
        else
            crypto_generichash_update(&state, buffer.data(), static_cast<unsigned long long>(n));
    }
    if (signature.algorithm == SignatureAlgorithm::Legacy)
        return verify_message(key, signature, whole.data(), whole.size());
    std::uint8_t digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state, digest, sizeof digest);
    return verify_message(key, signature, digest, sizeof digest);
}

Expected<Ok, std::string> verify_trusted_comment(const MinisignKey& key, const MinisignSignature& signature) {
    if (!sodium_ready()) return unexpected(std::string("The signature library could not be initialised."));
    if (auto ok = check_key_id(key, signature); !ok) return ok;
    return verify_global_signature(key, signature);
}

Expected<std::string, std::string> trusted_comment_version(std::string_view comment) {
    constexpr std::string_view kWord = "version:";
    std::optional<std::string_view> found;
    std::size_t pos = 0;
    // Words are split at each single space or tab, so "a  b" yields an empty word between them,
    // which just fails the prefix test. `pos` may step one past the end after the last word, which
    // ends the loop.
    while (pos < comment.size()) {
        std::size_t end = comment.find_first_of(" \t", pos);
        if (end == std::string_view::npos) end = comment.size();
        std::string_view word = comment.substr(pos, end - pos);
        pos = end + 1;
        // The prefix must start the word: "myversion:1" is not counted, while "version:" alone
        // yields an empty version.
        if (!word.starts_with(kWord)) continue;
        // Two version words are refused even when they agree, as in "version:1 version:1".
        if (found)
            return unexpected(std::string("The update's trusted comment names more than one version."));
        found = word.substr(kWord.size());
    }
    if (!found)
        return unexpected(std::string(
            "The update's trusted comment names no version: the release was not signed with its version."));
    if (found->empty())
        return unexpected(std::string("The update's trusted comment names an empty version."));
    // Only the length is checked here, not whether the text is a semantic version.
    if (found->size() > kMaxVersionLength)
        return unexpected("The update's trusted comment names a version longer than " +
                          std::to_string(kMaxVersionLength) + " characters.");
    return std::string(*found);
}

}  // namespace corvane::update
