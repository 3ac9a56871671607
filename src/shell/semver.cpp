/*
 * Parses semantic version text into digit-text fields and orders two versions by precedence.
 * parse_version takes the build metadata after the first '+', then the pre-release after the first
 * '-' in what remains, then requires exactly three dot-separated numbers. split_dots keeps empty
 * pieces, so every check sees doubled or trailing dots. Numbers stay as text, and compare_numbers
 * orders them by length and then by text. Build metadata is checked and kept, but compare_versions
 * never reads it.
 */
#include "shell/semver.hpp"

#include <algorithm>

namespace corvane::update {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool all_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), is_digit);
}

// Splits on '.', keeping empty pieces so that "1..2" is seen as malformed.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = s.find('.', start);
        parts.push_back(
            s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

// Equal-length digit texts compare as text; a longer one (no leading zeros) is larger.
std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
    // Valid numbers have no leading zero, so a longer text is the larger number: "10" against "9"
    // has sizes 2 and 1, so it is greater. "12" against "13" has equal sizes, so the text
    // comparison gives less.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
}

Expected<std::vector<std::string>, std::string> parse_identifiers(std::string_view text, bool numeric_rules,
                                                                  std::string_view what) {
    std::vector<std::string> out;
    for (auto part : split_dots(text)) {
        if (part.empty()) return unexpected("an empty " + std::string(what) + " identifier");
        if (!std::all_of(part.begin(), part.end(), is_identifier_char))
            return unexpected("the " + std::string(what) + " identifier \"" + std::string(part) +
                              "\" has a character other than letters, digits and hyphens");
        // The leading-zero rule applies only to all-digit identifiers: "01" fails, while "0" and
        // "0a" pass. The build part passes false, so "001" is accepted there.
        if (numeric_rules && part.size() > 1 && part[0] == '0' && all_digits(part))
            return unexpected("the " + std::string(what) + " identifier \"" + std::string(part) +
                              "\" has a leading zero");
        out.emplace_back(part);
    }
    return out;
}

}  // namespace

Expected<SemanticVersion, std::string> parse_version(std::string_view text) {
    if (text.empty()) return unexpected(std::string("it is empty"));
    SemanticVersion v;
    std::string_view rest = text;
    // '+' is split off first, so in "1.0.0+a-b" the hyphen inside the build metadata is not read
    // as the start of a pre-release.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        auto build = parse_identifiers(rest.substr(plus + 1), false, "build");
        if (!build) return unexpected(std::move(build).error());
        // The build is stored as one text; its identifiers were only validated and are then
        // dropped.
        v.build = std::string(rest.substr(plus + 1));
        rest = rest.substr(0, plus);
    }
    // Only the first hyphen splits, so "1.0.0-rc-1" has the single pre-release identifier "rc-1".
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        auto pre = parse_identifiers(rest.substr(dash + 1), true, "pre-release");
        if (!pre) return unexpected(std::move(pre).error());
        v.pre_release = std::move(pre).value();
        rest = rest.substr(0, dash);
    }
    auto numbers = split_dots(rest);
    if (numbers.size() != 3) return unexpected(std::string("it needs three numbers, major.minor.patch"));
    std::string* fields[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        auto n = numbers[i];
        if (n.empty() || !all_digits(n)) return unexpected("\"" + std::string(n) + "\" is not a number");
        if (n.size() > 1 && n[0] == '0')
            return unexpected("the number \"" + std::string(n) + "\" has a leading zero");
        *fields[i] = std::string(n);
    }
    return v;
}

std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
    if (auto c = compare_numbers(a.major, b.major); c != 0) return c;
    if (auto c = compare_numbers(a.minor, b.minor); c != 0) return c;
    if (auto c = compare_numbers(a.patch, b.patch); c != 0) return c;
    // A release outranks any of its pre-releases.
    if (a.pre_release.empty() || b.pre_release.empty())
        return a.pre_release.empty() <=> b.pre_release.empty();
    // Identifiers are compared pairwise up to the shorter list.
    auto n = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto& x = a.pre_release[i];
        const auto& y = b.pre_release[i];
        // Each identifier is classed on its own: in "alpha.2" against "alpha.10", both second
        // identifiers are numeric with sizes 1 and 2, so the result is less.
        bool x_num = all_digits(x), y_num = all_digits(y);
        if (x_num && y_num) {
            if (auto c = compare_numbers(x, y); c != 0) return c;
        } else if (x_num != y_num) {
            // Numeric identifiers sort below alphanumeric ones.
            return x_num ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = x.compare(y) <=> 0; c != 0) {
            return c;
        }
    }
    // When every shared identifier is equal, the longer list ranks higher: "alpha" is less than
    // "alpha.1".
    return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace corvane::update
