#pragma once
// The release manifest that the update server publishes:
// {"version", "notes", "pub_date", "platforms": {PLATFORM: {"url", "signature"}}}.

#include <optional>
#include <string>
#include <string_view>

#include "common/expected.hpp"
#include "shell/semver.hpp"

namespace corvane::update {

struct PlatformRelease {
    std::string url;        // always an https address
    std::string signature;  // the whole .minisig file's text
};

struct Manifest {
    std::string version;
    SemanticVersion parsed_version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    // Absent when the release has no file for this platform: then there is no update.
    std::optional<PlatformRelease> release;
};

// Failures are complete message texts.
Expected<Manifest, std::string> parse_manifest(std::string_view json, std::string_view platform);

// "2027-01-05T10:00:00Z" and the other date-time forms of RFC 3339.
bool is_rfc3339_date_time(std::string_view text);

}  // namespace corvane::update
