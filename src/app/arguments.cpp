// Readers of the page's arguments. Every way a value can fail has one message, and the page shows it as is,
// so the texts here are part of the command protocol.

#include "app/arguments.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace corvane {

namespace {

using Json = nlohmann::json;

// Gives "command {command} missing required key {key}", e.g. "command scan_column missing required
// key path"; the invalid-args prefix is added by the caller or by wrap.
std::string missing_key_text(std::string_view command, std::string_view key) {
    std::string text = "command ";
    text += command;
    text += " missing required key ";
    text += key;
    return text;
}

// A value 5 checked against "a string" gives "invalid type: integer `5`, expected a string".
std::string invalid_type_text(const Json& value, std::string_view expected) {
    std::string text = "invalid type: ";
    text += json_value_description(value);
    text += ", expected ";
    text += expected;
    return text;
}

template <class T>
ArgResult<T> fail(std::string message) {
    return unexpected(std::move(message));
}

// A success passes through unchanged; a failure's bare message becomes the full invalid-argument
// text for this key and command.
template <class T>
ArgResult<T> wrap(ArgResult<T> result, const CommandCall& call, std::string_view key) {
    return std::move(result).transform_error(
        [&](std::string message) { return invalid_argument_text(key, call.command, message); });
}

// Null when the arguments are not an object or have no member named `key`; the pointer points into
// call.arguments and is valid only while they stay unchanged.
const Json* find_argument(const CommandCall& call, std::string_view key) {
    if (!call.arguments.is_object()) return nullptr;
    const auto& members = call.arguments.get_ref<const Json::object_t&>();
    auto it = members.find(key);
    return it == members.end() ? nullptr : &it->second;
}

// std::to_chars gives the shortest text that reads back to the same double; on failure the text is
// empty. 2.0 gives "2", which becomes "2.0"; 1e20 gives "1e+20", which already holds an "e" and
// stays; infinity is not finite and gets no suffix.
std::string floating_point_text(double value) {
    char digits[64];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    std::string text(digits, error == std::errc() ? end : digits);
    // A whole value still reads as a floating point number.
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

template <class Enum, std::size_t N>
struct EnumNames {
    // A name's index in this array is cast to the enumerator, so the order must follow the enum's
    // values from zero.
    std::array<std::string_view, N> names;
    std::string_view expected;  // how the message lists them
};

constexpr EnumNames<DataFormat, 3> kFormatNames{{"email", "phone", "generic"},
                                                "one of `email`, `phone`, `generic`"};
constexpr EnumNames<HashAlgorithm, 2> kAlgorithmNames{{"md5", "sha256"}, "`md5` or `sha256`"};

// A matched name must carry no content or a null one, e.g. {"email": 1} gives "invalid type:
// integer `1`, expected unit"; an unknown "fax" gives "unknown variant `fax`, expected one of
// `email`, `phone`, `generic`".
template <class Enum, std::size_t N>
ArgResult<Enum> enum_from_text(const EnumNames<Enum, N>& table, std::string_view name, const Json* content) {
    for (std::size_t i = 0; i < N; ++i) {
        if (table.names[i] != name) continue;
        if (content != nullptr && !content->is_null()) return fail<Enum>(invalid_type_text(*content, "unit"));
        return static_cast<Enum>(i);
    }
    std::string text = "unknown variant `";
    text += name;
    text += "`, expected ";
    text += table.expected;
    return fail<Enum>(std::move(text));
}

// Accepts the string form "email" or the one-member object form {"email": null}, where the
// member's key is the name and its value the content.
template <class Enum>
ArgResult<Enum> enum_from_json(const Json& value,
                               ArgResult<Enum> (*from_text)(std::string_view, const Json*)) {
    if (value.is_string()) return from_text(value.get_ref<const std::string&>(), nullptr);
    if (value.is_object()) {
        const auto& members = value.get_ref<const Json::object_t&>();
        // Empty objects and objects of two or more members both get this text.
        if (members.size() != 1) return fail<Enum>("invalid value: map, expected map with a single key");
        return from_text(members.begin()->first, &members.begin()->second);
    }
    return fail<Enum>(invalid_type_text(value, "string or map"));
}

// The keys of the request's fields, in the order of RequestField.
constexpr std::array<std::string_view, kRequestFieldCount> kRequestKeys{
    "input_path", "output_path", "column", "format", "algorithm", "remove_other_columns", "sheet"};

constexpr std::size_t field_index(RequestField field) {
    return static_cast<std::size_t>(field);
}

std::string_view request_key(RequestField field) {
    return kRequestKeys[field_index(field)];
}

// The request's fields as they are read; the request is whole only when every required one is set.
struct RequestDraft {
    ProcessRequest request;
    // Value-initialised to all false; entry i turns true only after field i was read without a
    // message.
    std::array<bool, kRequestFieldCount> set{};

    bool is_set(RequestField field) const { return set[field_index(field)]; }
    void mark(RequestField field) { set[field_index(field)] = true; }
};

// Reads field `field` from `value`; gives the reader's message on failure.
std::optional<std::string> read_request_field(RequestDraft& draft, RequestField field, const Json& value) {
    // On a non-string, `target` is left as it was and the message is returned.
    auto read_text = [&](std::string& target) -> std::optional<std::string> {
        if (!value.is_string()) return invalid_type_text(value, "a string");
        target = value.get_ref<const std::string&>();
        return std::nullopt;
    };
    ProcessRequest& request = draft.request;
    // Each case gives nullopt on success or the bare message; marking the field as set is the
    // caller's step.
    switch (field) {
        case RequestField::input_path:
            return read_text(request.input_path);
        case RequestField::output_path:
            return read_text(request.output_path);
        case RequestField::column:
            return read_text(request.column);
        case RequestField::format: {
            // The format and the algorithm accept both enum forms, string or one-member object,
            // through the same reader used for the commands' own arguments.
            auto format = data_format_from_json(value);
            if (!format) return std::move(format).error();
            request.format = *format;
            return std::nullopt;
        }
        case RequestField::algorithm: {
            auto algorithm = hash_algorithm_from_json(value);
            if (!algorithm) return std::move(algorithm).error();
            request.algorithm = *algorithm;
            return std::nullopt;
        }
        case RequestField::remove_other_columns:
            if (!value.is_boolean()) return invalid_type_text(value, "a boolean");
            request.remove_other_columns = value.get<bool>();
            return std::nullopt;
        case RequestField::sheet:
            // Only `sheet` takes null, which clears it; any other non-string fails.
            if (value.is_null()) {
                request.sheet.reset();
                return std::nullopt;
            }
            if (!value.is_string()) return invalid_type_text(value, "a string");
            request.sheet = value.get_ref<const std::string&>();
            return std::nullopt;
    }
    return "unknown field";  // not reached: the cases above name every field
}

// invalid_length_text(3, "struct ProcessRequest with 7 elements") gives "invalid length 3,
// expected struct ProcessRequest with 7 elements".
std::string invalid_length_text(std::size_t length, std::string_view expected) {
    std::string text = "invalid length ";
    text += std::to_string(length);
    text += ", expected ";
    text += expected;
    return text;
}

}  // namespace

// Key "path", command "scan_column" and message "m" give "invalid args `path` for command
// `scan_column`: m".
std::string invalid_argument_text(std::string_view key, std::string_view command, std::string_view message) {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command;
    text += "`: ";
    text += message;
    return text;
}

std::string json_value_description(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        // Signed and unsigned integers are read apart so that each prints its full range, e.g. -3
        // as "integer `-3`" and 2^64-1 unsplit.
        case Json::value_t::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Json::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Json::value_t::number_float:
            return "floating point `" + floating_point_text(value.get<double>()) + "`";
        case Json::value_t::string:
            // The string is shown quoted and escaped, e.g. x as "string \"x\"".
            return "string " + json_string(value.get_ref<const std::string&>());
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        case Json::value_t::binary:
            return "byte array";
        case Json::value_t::discarded:
            break;
    }
    return "discarded value";
}

// A missing key and a non-string value each give the complete invalid-argument text; a string
// value is copied out.
ArgResult<std::string> extract_text_argument(const CommandCall& call, std::string_view key) {
    const Json* value = find_argument(call, key);
    if (value == nullptr)
        return unexpected(invalid_argument_text(key, call.command, missing_key_text(call.command, key)));
    if (!value->is_string())
        return unexpected(invalid_argument_text(key, call.command, invalid_type_text(*value, "a string")));
    return value->get_ref<const std::string&>();
}

ArgResult<std::optional<std::string>> extract_optional_text_argument(const CommandCall& call,
                                                                     std::string_view key) {
    const Json* value = find_argument(call, key);
    // An absent key and a null value both mean no value; only a present, non-null, non-string
    // value fails.
    if (value == nullptr || value->is_null()) return std::optional<std::string>();
    if (!value->is_string())
        return unexpected(invalid_argument_text(key, call.command, invalid_type_text(*value, "a string")));
    return std::optional<std::string>(value->get_ref<const std::string&>());
}

// The key is ignored: the state comes from the shell, never from the page's arguments.
std::shared_ptr<JobState> extract_job_state(const CommandCall& call, std::string_view /*key*/) {
    return call.shell.job_state;
}

ArgResult<DataFormat> data_format_from_text(std::string_view name, const Json* content) {
    return enum_from_text(kFormatNames, name, content);
}

ArgResult<HashAlgorithm> hash_algorithm_from_text(std::string_view name, const Json* content) {
    return enum_from_text(kAlgorithmNames, name, content);
}

ArgResult<DataFormat> data_format_from_json(const Json& value) {
    return enum_from_json<DataFormat>(value, &data_format_from_text);
}

ArgResult<HashAlgorithm> hash_algorithm_from_json(const Json& value) {
    return enum_from_json<HashAlgorithm>(value, &hash_algorithm_from_text);
}

ArgResult<DataFormat> data_format_from_argument(const CommandCall& call, std::string_view key) {
    const Json* value = find_argument(call, key);
    // The missing-key text is bare here; extract_format_argument adds the invalid-args prefix
    // through wrap.
    if (value == nullptr) return fail<DataFormat>(missing_key_text(call.command, key));
    return data_format_from_json(*value);
}

ArgResult<HashAlgorithm> hash_algorithm_from_argument(const CommandCall& call, std::string_view key) {
    const Json* value = find_argument(call, key);
    if (value == nullptr) return fail<HashAlgorithm>(missing_key_text(call.command, key));
    return hash_algorithm_from_json(*value);
}

ArgResult<DataFormat> extract_format_argument(const CommandCall& call, std::string_view key) {
    return wrap(data_format_from_argument(call, key), call, key);
}

ArgResult<HashAlgorithm> extract_algorithm_argument(const CommandCall& call, std::string_view key) {
    return wrap(hash_algorithm_from_argument(call, key), call, key);
}

// A linear search over the seven keys; the returned field is the key's index in kRequestKeys.
std::optional<RequestField> request_field_from_key(std::string_view key) {
    for (std::size_t i = 0; i < kRequestFieldCount; ++i) {
        if (kRequestKeys[i] == key) return static_cast<RequestField>(i);
    }
    return std::nullopt;
}

// Appends so that callers can extend the phrase, as the array reader does with " with 7 elements".
void request_expected_text(std::string& sink) {
    sink += "struct ProcessRequest";
}

// Members are visited in the given order: unknown keys are skipped, a known key met a second time
// fails even if its first value was good, and the first field that cannot be read decides the
// answer before any missing field is looked for.
ArgResult<ProcessRequest> request_from_object(std::span<const JsonMember> members) {
    RequestDraft draft;
    for (const auto& member : members) {
        const std::optional<RequestField> field = request_field_from_key(member.key);
        if (!field) continue;
        if (draft.is_set(*field))
            return fail<ProcessRequest>("duplicate field `" + std::string(member.key) + "`");
        if (auto message = read_request_field(draft, *field, *member.value)) {
            return fail<ProcessRequest>(std::move(*message));
        }
        draft.mark(*field);
    }
    // Every field but `sheet` is required; they are reported missing in field order.
    for (std::size_t index = 0; index < kRequestFieldCount; ++index) {
        const auto field = static_cast<RequestField>(index);
        // `sheet` may be absent; e.g. an object holding only input_path and sheet gives "missing
        // field `output_path`".
        if (field != RequestField::sheet && !draft.is_set(field)) {
            return fail<ProcessRequest>("missing field `" + std::string(request_key(field)) + "`");
        }
    }
    return std::move(draft.request);
}

// Element i is field i, and all seven must be present, `sheet` included (null is allowed). Three
// elements give "invalid length 3, expected struct ProcessRequest with 7 elements"; nine elements
// are read up to the seventh first, so a bad value there is reported before "invalid length 9,
// expected fewer elements in array".
ArgResult<ProcessRequest> request_from_array(std::span<const Json> elements) {
    std::string expected;
    request_expected_text(expected);
    RequestDraft draft;
    for (std::size_t index = 0; index < kRequestFieldCount; ++index) {
        // The length is checked only when index i is reached, so a bad value among elements 0 to
        // i-1 is reported ahead of the short length.
        if (elements.size() <= index) {
            return fail<ProcessRequest>(invalid_length_text(index, expected + " with 7 elements"));
        }
        if (auto message = read_request_field(draft, static_cast<RequestField>(index), elements[index])) {
            return fail<ProcessRequest>(std::move(*message));
        }
    }
    if (elements.size() > kRequestFieldCount) {
        return fail<ProcessRequest>(invalid_length_text(elements.size(), "fewer elements in array"));
    }
    return std::move(draft.request);
}

ArgResult<ProcessRequest> extract_request_argument(const CommandCall& call, std::string_view key) {
    const Json* value = find_argument(call, key);
    // A placeholder; each branch below overwrites it.
    ArgResult<ProcessRequest> result = fail<ProcessRequest>(std::string());
    if (value == nullptr) {
        result = fail<ProcessRequest>(missing_key_text(call.command, key));
    } else if (value->is_array()) {
        result = request_from_array(value->get_ref<const Json::array_t&>());
    } else if (value->is_object()) {
        const auto& object = value->get_ref<const Json::object_t&>();
        // The members hold views into the object's keys and values, valid while `value` stays
        // unchanged through request_from_object.
        std::vector<JsonMember> members;
        members.reserve(object.size());
        // The default object type is a std::map, so the keys arrive in byte order and none repeats
        // on this path.
        for (const auto& [member_key, member_value] : object) members.push_back({member_key, &member_value});
        result = request_from_object(members);
    } else {
        std::string expected;
        request_expected_text(expected);
        // A string value gives "invalid type: string \"x\", expected struct ProcessRequest".
        result = fail<ProcessRequest>(invalid_type_text(*value, expected));
    }
    // Every branch ends here, so each failure of this reader carries the invalid-args prefix with
    // the key and the command.
    return wrap(std::move(result), call, key);
}

}  // namespace corvane
