// Fuzzes the minisign signature-file and public-key readers: every text is read or refused with a
// message, never a crash; a signature that reads is then verified against a fixed key and must fail,
// since nothing here holds that key's secret.

#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "shell/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane::update;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // A key made once for this target; its secret half was thrown away.
    static const auto key = parse_public_key_file(
        "untrusted comment: minisign public key 0EF074DEFECA9BF6\n"
        "RWT2m8r+3nTwDo8CFY1eZHUQ6uOrZR3pw5ClfgVJIReA4lRS4d9zmHl1\n");
    fuzz_check(key.has_value());

    if (auto signature = parse_signature(text)) {
        auto same_id = *signature;
        same_id.key_id = key->key_id;
        fuzz_check(!verify_signature(*key, same_id, {data, size}).has_value());
        fuzz_check(!verify_signature(*key, *signature, {data, size}).has_value());
    } else {
        fuzz_check(!signature.error().empty());
    }
    if (auto parsed = parse_public_key_file(text)) fuzz_check(key_id_hex(parsed->key_id).size() == 16);
    if (auto parsed = parse_public_key_base64(text)) fuzz_check(key_id_hex(parsed->key_id).size() == 16);
    return 0;
}
