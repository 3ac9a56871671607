// Minisign keys and signatures: what the minisign command writes verifies, and every tampering fails.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/minisign.hpp"
#include "shell/updater.hpp"
#include "updater_test_support.hpp"

namespace corvane::update {
namespace {

using testing::ScratchDir;
using testing::SignForm;
using testing::TestKey;

// Views the characters of a string as bytes so that text test data can be passed where the
// verifier takes a byte span; the view borrows the string's storage, so the string must outlive
// it.
std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Runs the same three steps an update goes through: parse the key file, parse the signature text,
// then verify the data. The first error is returned, so each tampering case can be matched against
// the message of the step that refused it.
Expected<Ok, std::string> verify_text(const std::string& public_key_file, const std::string& signature_text,
                                      std::string_view data) {
    auto key = parse_public_key_file(public_key_file);
    // The "key: " prefix keeps key-file errors apart from signature errors, which are passed
    // through unchanged so that the tests' message fragments match them exactly.
    if (!key) return unexpected("key: " + key.error());
    auto signature = parse_signature(signature_text);
    if (!signature) return unexpected(std::move(signature).error());
    return verify_signature(*key, *signature, bytes(data));
}

// The base64 line `index` (0-based) of a text, decoded, changed by `edit`, and encoded again.
std::string edit_line(const std::string& text, int index, const std::function<void(std::string&)>& edit) {
    // Splits on '\n' and keeps lines without their newline. The texts edited here are the
    // signatures TestKey::sign makes, and each of their lines ends in '\n', so rejoining with "\n"
    // rebuilds the text byte for byte except for the edited line.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    // Index 0 is the untrusted comment, 1 the signature line, 2 the trusted comment and 3 the
    // global signature, as TestKey::sign lays them out.
    edit(lines[index]);
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
}

std::string decode(const std::string& line) {
    // Base64 always decodes to fewer bytes than it has characters, so a buffer of line.size()
    // bytes is enough; the real decoded length comes back through `length`.
    std::vector<unsigned char> out(line.size());
    std::size_t length = 0;
    // No characters are ignored (null ignore set), so a stray space or CR makes decoding fail; the
    // failure is recorded as a test failure rather than thrown.
    EXPECT_EQ(sodium_base642bin(out.data(), out.size(), line.data(), line.size(), nullptr, &length, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    return std::string(reinterpret_cast<const char*>(out.data()), length);
}

TEST(MinisignInterop, SignaturesOfTheMinisignCommandVerify) {
    // CORVANE_MINISIGN is the path of the minisign command; an empty path fails this test at once
    // instead of running shell commands with no program name.
    ASSERT_STRNE(CORVANE_MINISIGN, "") << "the minisign command is needed (tools/setup.sh installs it)";
    ScratchDir dir;
    auto pub = dir.path() / "key.pub";
    auto sec = dir.path() / "key.sec";
    auto file = dir.path() / "corvane";
    // -G makes a key pair and -W leaves the secret key without a password, so no prompt waits on
    // the closed stdin.
    ASSERT_EQ(testing::run(std::string(CORVANE_MINISIGN) + " -G -W -p " + pub.string() + " -s " +
                           sec.string() + " </dev/null >/dev/null 2>&1"),
              0);
    // The 100000 extra bytes make the signed file large enough that it is not verified from one
    // tiny buffer.
    const std::string data = "a new build\n" + std::string(100000, 'x');
    testing::write_file(file, data);
    // The same key signs twice, once with -l (legacy: Ed25519 over the whole file) and once
    // without (prehashed: Ed25519 over a hash of the file), and both must parse to the matching
    // SignatureAlgorithm.
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        auto sig = dir.path() / (legacy ? "legacy.minisig" : "hashed.minisig");
        ASSERT_EQ(
            testing::run(std::string(CORVANE_MINISIGN) + " -S " + (legacy ? "-l " : "") + "-s " +
                         sec.string() + " -m " + file.string() + " -x " + sig.string() +
                         " -t 'timestamp:1767225600 file:corvane version:0.2.0' </dev/null >/dev/null 2>&1"),
            0);
        auto signature = parse_signature(testing::read_file(sig));
        ASSERT_TRUE(signature.has_value()) << signature.error();
        EXPECT_EQ(signature->algorithm, legacy ? SignatureAlgorithm::Legacy : SignatureAlgorithm::Prehashed);
        EXPECT_EQ(signature->trusted_comment, "timestamp:1767225600 file:corvane version:0.2.0");
        auto version = trusted_comment_version(signature->trusted_comment);
        ASSERT_TRUE(version.has_value()) << version.error();
        EXPECT_EQ(*version, "0.2.0");
        auto key = parse_public_key_file(testing::read_file(pub));
        ASSERT_TRUE(key.has_value()) << key.error();
        // The comment line of minisign's key file names the same id, without leading zeros.
        auto comment = testing::read_file(pub);
        comment = comment.substr(0, comment.find('\n'));
        auto hex = key_id_hex(key->key_id);
        // Leading zeros of the hex id are cut, but std::min keeps at least its last digit, so an
        // all-zero id compares as "0". For example "00A1B2C3D4E5F607" compares as
        // "A1B2C3D4E5F607".
        EXPECT_EQ(comment.substr(comment.rfind(' ') + 1),
                  hex.substr(std::min(hex.find_first_not_of('0'), hex.size() - 1)));
        auto ok = verify_signature(*key, *signature, bytes(data));
        EXPECT_TRUE(ok.has_value()) << ok.error();
        // Appending one byte to the signed data must turn the same signature into a failure in
        // both forms.
        auto bad = verify_signature(*key, *signature, bytes(data + "!"));
        EXPECT_FALSE(bad.has_value());
    }
}

TEST(MinisignInterop, TheTestKeysSignaturesVerifyWithTheMinisignCommand) {
    // The other tests sign with TestKey; minisign itself accepting its output shows the layouts are right.
    ScratchDir dir;
    TestKey key;
    auto file = dir.path() / "corvane";
    testing::write_file(file, "payload");
    for (SignForm form : {SignForm::Prehashed, SignForm::Legacy}) {
        auto sig = dir.path() / "corvane.minisig";
        testing::write_file(sig, key.sign("payload", form));
        // Drops the "untrusted comment" line and then the final newline with pop_back, which
        // leaves the bare Base64 key line that minisign's -P option takes.
        auto key_line = key.public_key_file().substr(key.public_key_file().find('\n') + 1);
        key_line.pop_back();
        std::string verify = std::string(CORVANE_MINISIGN) + " -V -q -P " + key_line + " -m " +
                             file.string() + " -x " + sig.string() + " >/dev/null 2>&1";
        EXPECT_EQ(testing::run(verify), 0);
        // After a one-byte change the command must refuse, and the file is restored before the
        // next form signs and checks "payload" again.
        testing::write_file(file, "payload!");
        EXPECT_NE(testing::run(verify), 0);
        testing::write_file(file, "payload");
    }
}

TEST(MinisignTrustedComment, TheVersionIsItsOneVersionWord) {
    struct Case {
        const char* comment;
        const char* version;  // null: refused
    };
    // A null version marks a comment that trusted_comment_version must refuse. A version is the
    // text after "version:" in a single space- or tab-separated word, and exactly one such word
    // may appear.
    const Case cases[] = {
        {"timestamp:1767225600 file:corvane version:0.2.0", "0.2.0"},
        {"timestamp:1767225600\tfile:corvane\tversion:0.2.0-rc.1+b7", "0.2.0-rc.1+b7"},
        {"version:1.0.0", "1.0.0"},
        {" \tversion:1.0.0\t ", "1.0.0"},
        // Only spaces and tabs part words.
        {"file:corvane,version:1.0.0", nullptr},
        {"file:corvane\nversion:1.0.0", nullptr},
        {"Version:1.0.0", nullptr},
        {"timestamp:1767225600\tfile:corvane\thashed", nullptr},
        {"", nullptr},
        {"version:", nullptr},
        {"version:1.0.0 version:1.0.0", nullptr},
        // The word is taken whole; whether it is a semantic version is the manifest's to say.
        {"version:1.0.0:extra", "1.0.0:extra"},
    };
    for (const auto& c : cases) {
        auto version = trusted_comment_version(c.comment);
        if (c.version) {
            ASSERT_TRUE(version.has_value()) << c.comment << ": " << version.error();
            EXPECT_EQ(*version, c.version);
        } else {
            // On a refusal only has_value() is checked, because refusal messages differ from case
            // to case; the 64-character limit below is the one message pinned down exactly.
            EXPECT_FALSE(version.has_value()) << c.comment << " gave " << *version;
        }
    }
    // 64 characters after "version:" is the most that is accepted; 65 is refused with the message
    // checked below.
    auto at_cap = trusted_comment_version("version:" + std::string(64, '1'));
    EXPECT_TRUE(at_cap.has_value());
    auto over = trusted_comment_version("version:" + std::string(65, '1'));
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), "The update's trusted comment names a version longer than 64 characters.");
}

TEST(MinisignVerify, GoodSignaturesInBothForms) {
    TestKey key;
    for (SignForm form : {SignForm::Prehashed, SignForm::Legacy}) {
        // Each form is checked with the default release comment and again with an empty comment
        // over empty data, so neither empty input is special-cased away.
        auto ok = verify_text(key.public_key_file(), key.sign("the file", form), "the file");
        EXPECT_TRUE(ok.has_value()) << ok.error();
        // Empty trusted comment and empty file are still signatures like any other.
        ok = verify_text(key.public_key_file(), key.sign("", form, ""), "");
        EXPECT_TRUE(ok.has_value()) << ok.error();
    }
}

TEST(MinisignVerify, EveryTamperingFails) {
    TestKey key;
    const std::string data = "the released executable";
    // The key id is the only difference: with_key_id keeps the key pair, so any refusal must come
    // from the id check. These bytes read back as "0807060504030201" in the expected message
    // because ids print with their last byte first.
    std::uint8_t other_id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    TestKey other_id_key = key.with_key_id(other_id);
    TestKey stranger;
    // A new key pair that carries the right id gets past the id check, so only the Ed25519 check
    // can refuse it.
    TestKey stranger_same_id =
        stranger.with_key_id(reinterpret_cast<const std::uint8_t(&)[8]>(*key.key_id()));

    struct Case {
        const char* name;
        std::string signature;
        std::string data;
        const char* message;
    };
    for (SignForm form : {SignForm::Prehashed, SignForm::Legacy}) {
        // The case table is rebuilt for each form because every tampering starts from that form's
        // valid signature.
        const std::string good = key.sign(data, form);
        const Case cases[] = {
            {"tampered file", good, data + "x", "The update's signature does not match the downloaded file."},
            {"truncated file", good, data.substr(0, data.size() - 1),
             "The update's signature does not match the downloaded file."},
            {"tampered trusted comment",
             edit_line(good, 2,
                       [](std::string& l) { l = "trusted comment: timestamp:1767225601\tfile:corvane"; }),
             data, "The update's trusted comment does not match its signature."},
            {"tampered global signature",
             edit_line(good, 3,
                       [](std::string& l) {
                           auto raw = decode(l);
                           // Byte 10 lies inside the 64 decoded bytes of the global signature, so
                           // only that signature's check over the trusted comment fails.
                           raw[10] ^= 1;
                           l = testing::base64(raw);
                       }),
             data, "The update's trusted comment does not match its signature."},
            {"tampered file signature",
             edit_line(good, 1,
                       [](std::string& l) {
                           auto raw = decode(l);
                           // The decoded signature line is a 2-byte tag, an 8-byte key id and 64
                           // signature bytes (offsets 10 to 73), so byte 40 changes the file
                           // signature itself.
                           raw[40] ^= 1;
                           l = testing::base64(raw);
                       }),
             data, "The update's signature does not match the downloaded file."},
            {"other algorithm claimed",
             edit_line(good, 1,
                       [](std::string& l) {
                           auto raw = decode(l);
                           // Byte 1 is the second letter of the tag, "ED" for prehashed and "Ed"
                           // for legacy; swapping its case makes the verifier check the other
                           // form, which then fails against the file.
                           raw[1] = raw[1] == 'D' ? 'd' : 'D';
                           l = testing::base64(raw);
                       }),
             data, "The update's signature does not match the downloaded file."},
            {"wrong key id", other_id_key.sign(data, form), data,
             "The update was signed with another key (key id 0807060504030201, expected "},
            {"wrong key under the right id", stranger_same_id.sign(data, form), data,
             "The update's signature does not match the downloaded file."},
            {"unsigned", "", data, "The update has no signature."},
            {"truncated signature", good.substr(0, good.size() / 2), data, "The update's signature"},
        };
        // Messages are matched as substrings, so "wrong key id" pins down only the start of its
        // message and "truncated signature" only the words every signature error shares.
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (form == SignForm::Legacy ? " (legacy)" : " (prehashed)"));
            // Every case is checked against the original key's public key file, whichever key made
            // the signature.
            auto result = verify_text(key.public_key_file(), c.signature, c.data);
            ASSERT_FALSE(result.has_value());
            EXPECT_NE(result.error().find(c.message), std::string::npos) << result.error();
        }
        // The untrusted comment is outside the signature: changing it changes nothing.
        auto relabelled = edit_line(good, 0, [](std::string& l) { l = "untrusted comment: anything"; });
        EXPECT_TRUE(verify_text(key.public_key_file(), relabelled, data).has_value());
    }
}

TEST(MinisignVerify, FromAFileInChunksAsFromMemory) {
    // Larger than the read buffer, so the prehashed form hashes several chunks.
    std::string data(200000, '\0');
    // Multiplying by 7 modulo 251 gives bytes with no long runs, for example byte 36 is 252 % 251
    // = 1, so chunk boundaries fall in varied data rather than in zeros.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 251);
    ScratchDir dir;
    auto path = dir.path() / "download";
    testing::write_file(path, data);
    TestKey key;
    auto public_key = parse_public_key_file(key.public_key_file());
    ASSERT_TRUE(public_key.has_value());
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    for (SignForm form : {SignForm::Prehashed, SignForm::Legacy}) {
        auto good = parse_signature(key.sign(data, form));
        ASSERT_TRUE(good.has_value());
        auto ok = verify_signature_fd(*public_key, *good, fd);
        EXPECT_TRUE(ok.has_value()) << ok.error();
        // This signature covers only the first 199999 bytes, so the file differs from what it
        // signed by its final byte alone.
        auto other = parse_signature(key.sign(data.substr(0, 199999), form));
        ASSERT_TRUE(other.has_value());
        EXPECT_FALSE(verify_signature_fd(*public_key, *other, fd).has_value());
    }
    ::close(fd);
}

TEST(MinisignParse, MalformedSignatureFiles) {
    TestKey key;
    // sign() without a form or comment gives a prehashed signature with the default release
    // comment, the text every malformed case is cut from.
    const std::string good = key.sign("x");
    // Returns line i without its newline by skipping i newlines first, so line(3) is the global
    // signature.
    auto line = [&](int i) {
        std::size_t start = 0;
        for (int k = 0; k < i; ++k) start = good.find('\n', start) + 1;
        return good.substr(start, good.find('\n', start) - start);
    };
    const std::string untrusted = line(0), signature = line(1), trusted = line(2), global = line(3);
    struct Case {
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"  \n\n", "The update has no signature."},
        {signature + "\n" + trusted + "\n" + global + "\n", "does not start with an untrusted comment line"},
        {untrusted + "\n", "truncated: it has no signature line"},
        {untrusted + "\n" + signature + "\n", "truncated: it has no trusted comment"},
        {untrusted + "\n" + signature + "\n" + trusted + "\n", "truncated: it has no global signature"},
        {untrusted + "\n" + signature + "\n" + global + "\n", "no trusted comment line after the signature"},
        {untrusted + "\n" + signature.substr(1) + "\n" + trusted + "\n" + global + "\n",
         "signature line is not Base64"},
        {untrusted + "\n" + signature + " \n" + trusted + "\n" + global + "\n",
         "signature line is not Base64"},
        {untrusted + "\n" + testing::base64(decode(signature).substr(0, 73)) + "\n" + trusted + "\n" +
             global + "\n",
         "holds 73 bytes instead of 74"},
        {untrusted + "\n" + testing::base64("XY" + decode(signature).substr(2)) + "\n" + trusted + "\n" +
             global + "\n",
         "unknown algorithm"},
        {untrusted + "\n" + signature + "\n" + trusted + "\n" + "!!!!" + "\n",
         "global signature is not Base64"},
        {untrusted + "\n" + signature + "\n" + trusted + "\n" + testing::base64(decode(global) + "x") + "\n",
         "holds 65 bytes instead of 64"},
        {good + "more\n", "text after the global signature"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_signature(c.text);
        ASSERT_FALSE(parsed.has_value()) << c.text;
        EXPECT_NE(parsed.error().find(c.message), std::string::npos)
            << c.text << "\n  got: " << parsed.error();
    }
    // CRLF line ends and a missing final newline still read.
    std::string crlf = untrusted + "\r\n" + signature + "\r\n" + trusted + "\r\n" + global;
    auto parsed = parse_signature(crlf);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    // substr(17) drops the 17-character prefix "trusted comment: ", which shows that the CR was
    // stripped and only the comment's own text was kept.
    EXPECT_EQ(parsed->trusted_comment, trusted.substr(17));
}

TEST(MinisignParse, MalformedPublicKeys) {
    TestKey key;
    const std::string file = key.public_key_file();
    const std::string comment = file.substr(0, file.find('\n'));
    // Takes the text between the first newline and the final one, so key_line is the Base64 key
    // line without its newline.
    const std::string key_line = file.substr(file.find('\n') + 1, file.size() - file.find('\n') - 2);
    struct Case {
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"", "does not start with an untrusted comment line"},
        {key_line + "\n", "does not start with an untrusted comment line"},
        {comment + "\n", "has no key line"},
        {comment + "\n" + key_line + "\nmore\n", "text after its key line"},
        {comment + "\n" + key_line.substr(2) + "\n", "not Base64"},
        {comment + "\n" + testing::base64(decode(key_line).substr(0, 41)) + "\n", "41 bytes instead of 42"},
        {comment + "\n" + testing::base64("XX" + decode(key_line).substr(2)) + "\n", "not an Ed25519 key"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_public_key_file(c.text);
        ASSERT_FALSE(parsed.has_value()) << c.text;
        EXPECT_NE(parsed.error().find(c.message), std::string::npos)
            << c.text << "\n  got: " << parsed.error();
    }
    // Besides the file layout, a key is also accepted as one Base64 text of the whole file, the
    // form public_key_base64 writes.
    EXPECT_FALSE(parse_public_key_base64("not base64!").has_value());
    auto parsed = parse_public_key_base64(key.public_key_base64());
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_TRUE(std::equal(parsed->key_id.begin(), parsed->key_id.end(), key.key_id()));
}

TEST(MinisignParse, TheCompiledInReleaseKeyReads) {
    auto config = release_config("/opt/corvane/corvane");
    // 152 is the Base64 length of a whole key file: a 39-character comment prefix, 16 hex digits
    // and a newline (56), then 56 Base64 characters for the 42-byte key and a newline (57), 113
    // bytes in all, which encode to 38 × 4 = 152 characters.
    EXPECT_EQ(config.public_key.size(), 152u);
    auto key = parse_public_key_base64(config.public_key);
    ASSERT_TRUE(key.has_value()) << key.error();
    EXPECT_EQ(key_id_hex(key->key_id), "9E9091475E6247D4");
    EXPECT_EQ(config.endpoint_host, "updates.corvane.app");
    EXPECT_EQ(config.current_version, "0.1.2");
    EXPECT_EQ(config.executable, "/opt/corvane/corvane");
}

}  // namespace
}  // namespace corvane::update
