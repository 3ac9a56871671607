#pragma once
// Semantic versions as the update service compares them: release numbers, pre-release identifiers,
// and build metadata that takes no part in the order.

#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.hpp"

namespace corvane::update {

struct SemanticVersion {
    // Digit texts, so that no size of number overflows.
    std::string major;
    std::string minor;
    std::string patch;
    std::vector<std::string> pre_release;
    std::string build;
};

// The longest version that a release may carry, in its manifest and in its signature's trusted comment.
inline constexpr std::size_t kMaxVersionLength = 64;

// Fails with a reason (no full stop) that the caller places after the version text.
Expected<SemanticVersion, std::string> parse_version(std::string_view text);

// Precedence: a pre-release sorts below its release; build metadata is ignored.
std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace corvane::update
