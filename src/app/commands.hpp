#pragma once
// The commands behind the dispatcher, each with its arguments read, and the run command's task and job.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "pipeline/pipeline.hpp"

namespace corvane {

ArgResult<SpreadsheetInspection> inspect_spreadsheet(std::string path, std::optional<std::string> sheet);
ArgResult<ColumnScan> scan_column(std::string path, std::string column, DataFormat format,
                                  std::optional<std::string> sheet);
inline constexpr std::uint64_t kPreviewLimit = 5;
ArgResult<std::vector<PreviewRow>> preview_hashes(std::string path, std::string column, DataFormat format,
                                                  HashAlgorithm algorithm, std::optional<std::string> sheet);
// "{stem}-hashed.csv" from the text taken as a path; the stem "output" when it names no file.
std::string suggest_output_name(std::string_view input_file_name);

// The answer of a command that ran out of memory.
inline constexpr std::string_view kOutOfMemoryText = "There is not enough memory to complete this command.";
// The start of the answer of a command that failed by any other exception: then ": {what}", or ".".
inline constexpr std::string_view kCommandFailedText = "This command failed unexpectedly";
// Runs `body` and, when it ends by an exception, answers with one of the texts above (an answer given
// already stands). No exception leaves it.
void answer_failures_of(CommandAnswer& answer, const std::function<void()>& body);

// ---------------------------------------------------------------- run command

// The run's ProgressSink: the application handle, sending every event as JSON.
class AppProgressSink final : public ProgressSink {
public:
    explicit AppProgressSink(std::shared_ptr<AppHandle> app) : app_(std::move(app)) {}
    bool emit_event(std::string_view name, const ProcessProgress& progress) override;

private:
    std::shared_ptr<AppHandle> app_;
};

// The body of the run task, given the request as the dispatcher read it: hands the pass to a blocking job
// and answers the call when the job has ended.
void run_process(CommandCall call, ArgResult<ProcessRequest> request);
// The blocking job: the processing pass, its failure as the message text.
ArgResult<ProcessSummary> run_process_job(ProcessRequest request, std::shared_ptr<JobState> state,
                                          std::shared_ptr<AppHandle> app);

}  // namespace corvane
