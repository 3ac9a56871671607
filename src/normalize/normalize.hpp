#pragma once
// Value rules: how one cell text is normalised for a data format, and how an ok value is hashed.

#include <string>
#include <string_view>

namespace corvane {

enum class DataFormat { email, phone, generic };
enum class ValueStatus { ok, blank, invalid };
enum class HashAlgorithm { md5, sha256 };

struct NormalizedValue {
    std::string normalized_text;
    ValueStatus status = ValueStatus::blank;
};

// Trims Unicode White_Space from both ends, then applies the format's rule. Never fails.
NormalizedValue normalize_value(std::string_view value, DataFormat format);

// The text without any White_Space character, anywhere in it.
std::string strip_whitespace(std::string_view text);

// Lower-case hexadecimal MD5 (32 digits) or SHA-256 (64 digits) of the UTF-8 bytes of `text`.
std::string hash_value(std::string_view text, HashAlgorithm algorithm);

// The same results written into a caller's record or string, reusing its capacity, so that a loop over
// rows allocates nothing once its buffers have grown. The input must not view the output's text.
void normalize_value_into(std::string_view value, DataFormat format, NormalizedValue& out);
void hash_value_into(std::string_view text, HashAlgorithm algorithm, std::string& out);
// normalize_value_into, then for an ok value hash_value_into `digest` (which is emptied otherwise);
// returns the status. A long value is normalised and hashed piece by piece, so that it costs about its
// own size once rather than twice; `scratch` then holds no meaningful text.
ValueStatus normalize_and_hash_into(std::string_view value, DataFormat format, HashAlgorithm algorithm,
                                    NormalizedValue& scratch, std::string& digest);

// Unicode helpers shared with the pipeline (header checks, extension test).
bool is_white_space(char32_t cp);
std::string_view trim_whitespace(std::string_view text);
// Full default lower-casing (Unicode 17.0) with the Final_Sigma rule.
std::string to_lower(std::string_view text);

const char* to_string(ValueStatus status);  // "ok", "blank", "invalid"

}  // namespace corvane
