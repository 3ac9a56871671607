/*
 * Validates the update server's JSON manifest into a Manifest. parse_manifest parses the text with
 * nlohmann::json, then checks version, notes, pub_date and the entry for one platform, in that
 * order, and returns a complete message at the first failure. The anonymous helpers do the field
 * checks: optional_text for nullable strings, is_https_address for the download address, and
 * digits_at and days_in_month beneath is_rfc3339_date_time. No state is kept between calls.
 */
#include "shell/manifest.hpp"

#include <cctype>
#include <nlohmann/json.hpp>

namespace corvane::update {

namespace {

using nlohmann::json;

// The notes are shown in a question box and on the page: a release note, not a document.
constexpr std::size_t kMaxNotesBytes = 8192;

// Reads exactly `count` decimal digits starting at `pos` into `value`. It returns false when the
// text is too short or a character is not a digit; `value` then holds only the digits read so far.
// For "2027-01" with pos 5 and count 2, `value` becomes 1.
bool digits_at(std::string_view s, std::size_t pos, std::size_t count, int& value) {
    if (pos + count > s.size()) return false;
    value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

// `month` must already be 1 to 12 because it indexes kDays directly. 2000 is a leap year
// (divisible by 400) and 1900 is not (divisible by 100 but not 400), so their Februaries give 29
// and 28.
int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// An optional text member: absent and null both mean no text.
Expected<std::optional<std::string>, std::string> optional_text(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string())
        return unexpected("The update manifest's \"" + std::string(key) + "\" is not a text.");
    return std::optional<std::string>(it->get<std::string>());
}

bool is_https_address(std::string_view url) {
    constexpr std::string_view kScheme = "https://";
    if (url.size() <= kScheme.size()) return false;
    for (std::size_t i = 0; i < kScheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
    // A host must follow the scheme.
    char first = url[kScheme.size()];
    return first != '/' && first != '?' && first != '#';
}

}  // namespace

bool is_rfc3339_date_time(std::string_view s) {
    int year, month, day, hour, minute, second;
    // digits_at on the year fails on texts under 4 characters. The size check for 19 runs before
    // any fixed index such as s[4] is read. The date and time may be separated by 'T', 't' or a
    // space.
    if (!digits_at(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits_at(s, 5, 2, month) ||
        s[7] != '-' || !digits_at(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
        !digits_at(s, 11, 2, hour) || s[13] != ':' || !digits_at(s, 14, 2, minute) || s[16] != ':' ||
        !digits_at(s, 17, 2, second))
        return false;
    // The || order range-checks the month before days_in_month sees it. A second of 60 is allowed
    // for a leap second.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
        second > 60)
        return false;
    std::size_t pos = 19;
    // The fraction is optional, but a '.' must be followed by at least one digit; any number of
    // digits may follow.
    if (pos < s.size() && s[pos] == '.') {
        std::size_t start = ++pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
        if (pos == start) return false;
    }
    // A zone is required, so a local time such as "2027-01-05T10:00:00" ends here and is refused.
    if (pos == s.size()) return false;
    if (s[pos] == 'Z' || s[pos] == 'z') return pos + 1 == s.size();
    int offset_hour, offset_minute;
    // The offset must be exactly "+HH:MM" or "-HH:MM" and must end the text. Trace
    // "2027-01-05T10:00:00.5+01:00": the fraction ends at 21, '+' is there, and 21 + 6 equals the
    // length 27.
    return (s[pos] == '+' || s[pos] == '-') && pos + 6 == s.size() && digits_at(s, pos + 1, 2, offset_hour) &&
           s[pos + 3] == ':' && digits_at(s, pos + 4, 2, offset_minute) && offset_hour <= 23 &&
           offset_minute <= 59;
}

Expected<Manifest, std::string> parse_manifest(std::string_view text, std::string_view platform) {
    json root;
    try {
        root = json::parse(text.begin(), text.end());
    } catch (const json::exception& e) {
        // Drop the library's "[json.exception.parse_error.101] " prefix.
        std::string_view what = e.what();
        if (auto close = what.find("] "); what.starts_with("[json.exception") && close != what.npos)
            what.remove_prefix(close + 2);
        return unexpected("The update manifest is not valid JSON: " + std::string(what));
    }
    if (!root.is_object()) return unexpected(std::string("The update manifest is not a JSON object."));

    Manifest manifest;
    auto version = root.find("version");
    if (version == root.end() || !version->is_string())
        return unexpected(std::string("The update manifest has no \"version\" text."));
    manifest.version = version->get<std::string>();
    // Not echoed: a version this long is no mistake worth showing whole.
    if (manifest.version.size() > kMaxVersionLength)
        return unexpected("The update manifest's version is longer than " +
                          std::to_string(kMaxVersionLength) + " characters.");
    // The length cap comes first, so parse_version and the echoed message below only ever see a
    // bounded text.
    auto parsed = parse_version(manifest.version);
    if (!parsed)
        return unexpected("The update manifest's version \"" + manifest.version +
                          "\" is not a semantic version: " + parsed.error() + ".");
    manifest.parsed_version = std::move(parsed).value();

    auto notes = optional_text(root, "notes");
    if (!notes) return unexpected(std::move(notes).error());
    // The limit counts bytes, not characters. With 8192 the message reads "8 KiB (8192 bytes)".
    if (*notes && (*notes)->size() > kMaxNotesBytes)
        return unexpected("The update manifest's notes are longer than " +
                          std::to_string(kMaxNotesBytes / 1024) + " KiB (" + std::to_string(kMaxNotesBytes) +
                          " bytes).");
    manifest.notes = std::move(notes).value();
    auto date = optional_text(root, "pub_date");
    if (!date) return unexpected(std::move(date).error());
    // An absent or null pub_date is accepted; only a present text must pass is_rfc3339_date_time.
    if (*date && !is_rfc3339_date_time(**date))
        return unexpected("The update manifest's \"pub_date\" \"" + **date +
                          "\" is not a date and time such as 2027-01-05T10:00:00Z.");
    manifest.pub_date = std::move(date).value();

    // Every top-level field is validated before the platform lookup. A bad version or date
    // therefore fails even when this platform has no entry.
    auto platforms = root.find("platforms");
    if (platforms == root.end() || !platforms->is_object())
        return unexpected(std::string("The update manifest has no \"platforms\" object."));
    auto entry = platforms->find(std::string(platform));
    // A missing entry for this platform is not an error: the manifest is returned with `release`
    // left empty. "platforms" itself must still be an object.
    if (entry == platforms->end()) return manifest;
    const std::string where = "The update manifest's entry for " + std::string(platform);
    if (!entry->is_object()) return unexpected(where + " is not an object.");
    auto url = entry->find("url");
    if (url == entry->end() || !url->is_string()) return unexpected(where + " has no \"url\" text.");
    auto url_text = url->get<std::string>();
    if (!is_https_address(url_text))
        return unexpected(where + " has a \"url\" that is not an https address: \"" + url_text + "\".");
    // The signature is kept as raw text and only has to be non-empty; its minisign layout is not
    // checked here.
    auto signature = entry->find("signature");
    if (signature == entry->end() || !signature->is_string() ||
        signature->get_ref<const std::string&>().empty())
        return unexpected(where + " has no \"signature\" text.");
    manifest.release = PlatformRelease{std::move(url_text), signature->get<std::string>()};
    return manifest;
}

}  // namespace corvane::update
