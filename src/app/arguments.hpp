#pragma once
// The readers of the commands' own arguments: the job state, the format and algorithm names and the run
// request. The text readers they build on are on the application's face.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "pipeline/pipeline.hpp"

namespace corvane {

// The shell's managed job state; nothing is read from the page for it.
std::shared_ptr<JobState> extract_job_state(const CommandCall& call, std::string_view key);

ArgResult<DataFormat> extract_format_argument(const CommandCall& call, std::string_view key);
ArgResult<HashAlgorithm> extract_algorithm_argument(const CommandCall& call, std::string_view key);
ArgResult<ProcessRequest> extract_request_argument(const CommandCall& call, std::string_view key);

ArgResult<DataFormat> data_format_from_argument(const CommandCall& call, std::string_view key);
ArgResult<HashAlgorithm> hash_algorithm_from_argument(const CommandCall& call, std::string_view key);
ArgResult<DataFormat> data_format_from_json(const nlohmann::json& value);
ArgResult<HashAlgorithm> hash_algorithm_from_json(const nlohmann::json& value);
// `content` is the member's value of the one-member object form, null for the string form.
ArgResult<DataFormat> data_format_from_text(std::string_view name, const nlohmann::json* content);
ArgResult<HashAlgorithm> hash_algorithm_from_text(std::string_view name, const nlohmann::json* content);

// The fields of a run request, in the order of its array form.
enum class RequestField : std::uint8_t {
    input_path,
    output_path,
    column,
    format,
    algorithm,
    remove_other_columns,
    sheet,
};
inline constexpr std::size_t kRequestFieldCount = static_cast<std::size_t>(RequestField::sheet) + 1;
// The field that `key` names, compared whole and case-sensitive; none for any other key.
std::optional<RequestField> request_field_from_key(std::string_view key);

// One member of a JSON object as the request reader visits it.
struct JsonMember {
    std::string_view key;
    const nlohmann::json* value;
};
// Visits the members in the order given (a parsed object gives them in byte order of their keys).
ArgResult<ProcessRequest> request_from_object(std::span<const JsonMember> members);
ArgResult<ProcessRequest> request_from_array(std::span<const nlohmann::json> elements);
void request_expected_text(std::string& sink);

}  // namespace corvane
