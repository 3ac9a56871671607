// Fuzzes the reading of a release's version from its signature's trusted comment: every text gives one
// version or a message, never a crash. A version read is one whole word after "version:", the only such
// word, and reads the same from the comment rebuilt around it.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "shell/minisign.hpp"
#include "shell/semver.hpp"

namespace {

bool is_separator(char c) {
    return c == ' ' || c == '\t';
}

// How many words of the comment start with "version:", counted by position rather than by splitting.
std::size_t version_words(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = text.find("version:"); at != std::string_view::npos;
         at = text.find("version:", at + 1))
        if (at == 0 || is_separator(text[at - 1])) ++count;
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane::update;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto version = trusted_comment_version(text);
    if (!version) {
        fuzz_check(version.error().starts_with("The update's trusted comment names ") &&
                   version.error().ends_with("."));
        return 0;
    }
    fuzz_check(!version->empty() && version->size() <= kMaxVersionLength);
    fuzz_check(version->find_first_of(" \t") == std::string::npos);
    fuzz_check(version_words(text) == 1);
    // The word stands whole in the comment: separators or the ends on both sides.
    const std::string word = "version:" + *version;
    std::size_t at = text.find(word);
    while (at != std::string_view::npos && at != 0 && !is_separator(text[at - 1]))
        at = text.find(word, at + 1);
    fuzz_check(at != std::string_view::npos);
    fuzz_check(at + word.size() == text.size() || is_separator(text[at + word.size()]));
    // As a release is signed, around the same word, the same version comes back.
    auto again = trusted_comment_version("timestamp:1767225600\tfile:corvane " + word);
    fuzz_check(again.has_value() && *again == *version);
    return 0;
}
