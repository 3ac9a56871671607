// Fuzzes the readers of the page's arguments (and the texts they quote) with arbitrary JSON: every reader
// must give a value or its one message, never crash, and a request it accepts must read back the same.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "app/arguments.hpp"
#include "app/commands.hpp"
#include "fuzz_check.hpp"

namespace {

using corvane::CommandCall;
using Json = nlohmann::json;

template <class T>
void check_read(const corvane::ArgResult<T>& result, const CommandCall& call, std::string_view key) {
    if (result) return;
    const std::string prefix = "invalid args `" + std::string(key) + "` for command `" + call.command + "`: ";
    fuzz_check(result.error().starts_with(prefix) && result.error().size() > prefix.size());
}

bool is_valid_utf8(const std::string& text) {
    try {
        (void)Json(text).dump();
        return true;
    } catch (const Json::exception&) {
        return false;
    }
}

Json request_to_object(const corvane::ProcessRequest& request) {
    static constexpr const char* kFormats[] = {"email", "phone", "generic"};
    static constexpr const char* kAlgorithms[] = {"md5", "sha256"};
    Json object = {{"input_path", request.input_path},
                   {"output_path", request.output_path},
                   {"column", request.column},
                   {"format", kFormats[static_cast<int>(request.format)]},
                   {"algorithm", kAlgorithms[static_cast<int>(request.algorithm)]},
                   {"remove_other_columns", request.remove_other_columns},
                   {"sheet", nullptr}};
    if (request.sheet) object["sheet"] = *request.sheet;
    return object;
}

bool same_request(const corvane::ProcessRequest& a, const corvane::ProcessRequest& b) {
    return a.input_path == b.input_path && a.output_path == b.output_path && a.column == b.column &&
           a.format == b.format && a.algorithm == b.algorithm &&
           a.remove_other_columns == b.remove_other_columns && a.sheet == b.sheet;
}

void read_every_argument(CommandCall& call) {
    check_read(corvane::extract_text_argument(call, "path"), call, "path");
    check_read(corvane::extract_optional_text_argument(call, "sheet"), call, "sheet");
    check_read(corvane::extract_format_argument(call, "format"), call, "format");
    check_read(corvane::extract_algorithm_argument(call, "algorithm"), call, "algorithm");
    auto request = corvane::extract_request_argument(call, "request");
    check_read(request, call, "request");
    if (request) {
        CommandCall again{call.command, Json{{"request", request_to_object(*request)}}, {}, {}};
        auto reread = corvane::extract_request_argument(again, "request");
        fuzz_check(reread.has_value() && same_request(*reread, *request));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::string name = corvane::suggest_output_name(text);
    fuzz_check(name.ends_with("-hashed.csv") && name.find_first_of("/\\") == std::string::npos);
    if (is_valid_utf8(text)) {
        const std::string quoted = corvane::json_string(text);
        fuzz_check(Json::parse(quoted).get<std::string>() == text);
    }

    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) return 0;
    fuzz_check(!corvane::json_value_description(value).empty());

    // The value as the whole argument object, and as the value under every key.
    CommandCall whole{"run_process", value, {}, {}};
    read_every_argument(whole);
    CommandCall keyed{
        "preview_hashes",
        Json{{"path", value}, {"sheet", value}, {"format", value}, {"algorithm", value}, {"request", value}},
        {},
        {}};
    read_every_argument(keyed);

    if (value.is_object()) {
        // Members in any order, repeated keys included, as another JSON reader could deliver them.
        std::vector<corvane::JsonMember> members;
        for (const auto& [key, member] : value.items()) members.push_back({key, &member});
        for (const auto& [key, member] : value.items()) members.push_back({key, &member});
        // Either a value fails, a field comes twice, or (no field at all) a field is missing.
        fuzz_check(!corvane::request_from_object(members).has_value());
    }
    return 0;
}
