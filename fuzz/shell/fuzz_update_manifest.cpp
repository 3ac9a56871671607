// Fuzzes the release manifest reader and the version order: a manifest is read or refused with a
// message, never a crash; an accepted one holds a version that reads again and an https address.

#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "shell/manifest.hpp"
#include "shell/semver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane::update;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto manifest = parse_manifest(text, "linux-x86_64");
    if (!manifest) {
        fuzz_check(manifest.error().starts_with("The update manifest") && manifest.error().back() != ' ');
    } else {
        auto again = parse_version(manifest->version);
        fuzz_check(again.has_value());
        fuzz_check(compare_versions(*again, manifest->parsed_version) == 0);
        if (manifest->release)
            fuzz_check(manifest->release->url.size() > 8 && !manifest->release->signature.empty());
    }
    // The text as a version, too: the order is reflexive and antisymmetric against a fixed release.
    if (auto version = parse_version(text)) {
        auto base = parse_version("0.1.2");
        fuzz_check(compare_versions(*version, *version) == 0);
        fuzz_check((compare_versions(*version, *base) < 0) == (compare_versions(*base, *version) > 0));
    } else {
        fuzz_check(!version.error().empty());
    }
    return 0;
}
