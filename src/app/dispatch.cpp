// The dispatcher: selects a command by name, reads its arguments in their fixed order (the first that
// cannot be read decides the answer), runs it on the calling thread and answers. Only run_process leaves.

#include <array>
#include <new>
#include <stdexcept>

#include "app/app.hpp"
#include "app/arguments.hpp"
#include "app/commands.hpp"
#include "app/json_writer.hpp"
#include "app/runtime.hpp"

namespace corvane {

namespace {

template <class T, class Writer>
void answer_result(CommandAnswer& answer, const ArgResult<T>& result, Writer write) {
    if (result) {
        answer.resolve(write(*result));
    } else {
        answer.reject_with_message(result.error());
    }
}

// Gives the value, or answers the call with the reader's text and gives nothing.
template <class T>
std::optional<T> take(CommandCall& call, ArgResult<T> argument) {
    if (argument) return std::move(*argument);
    call.answer.reject_with_message(argument.error());
    return std::nullopt;
}

void dispatch_inspect_spreadsheet(CommandCall& call) {
    auto path = take(call, extract_text_argument(call, "path"));
    if (!path) return;
    auto sheet = take(call, extract_optional_text_argument(call, "sheet"));
    if (!sheet) return;
    answer_result(call.answer, inspect_spreadsheet(std::move(*path), std::move(*sheet)),
                  spreadsheet_inspection_to_json);
}

void dispatch_scan_column(CommandCall& call) {
    auto path = take(call, extract_text_argument(call, "path"));
    if (!path) return;
    auto column = take(call, extract_text_argument(call, "column"));
    if (!column) return;
    auto format = take(call, extract_format_argument(call, "format"));
    if (!format) return;
    auto sheet = take(call, extract_optional_text_argument(call, "sheet"));
    if (!sheet) return;
    answer_result(call.answer, scan_column(std::move(*path), std::move(*column), *format, std::move(*sheet)),
                  column_scan_to_json);
}

void dispatch_preview_hashes(CommandCall& call) {
    auto path = take(call, extract_text_argument(call, "path"));
    if (!path) return;
    auto column = take(call, extract_text_argument(call, "column"));
    if (!column) return;
    auto format = take(call, extract_format_argument(call, "format"));
    if (!format) return;
    auto algorithm = take(call, extract_algorithm_argument(call, "algorithm"));
    if (!algorithm) return;
    auto sheet = take(call, extract_optional_text_argument(call, "sheet"));
    if (!sheet) return;
    auto rows = preview_hashes(std::move(*path), std::move(*column), *format, *algorithm, std::move(*sheet));
    if (!rows) {
        call.answer.reject_with_message(rows.error());
        return;
    }
    call.answer.resolve(preview_rows_to_json(std::move(*rows)));
}

void dispatch_suggest_output_name(CommandCall& call) {
    auto input_file_name = take(call, extract_text_argument(call, "inputFileName"));
    if (!input_file_name) return;
    call.answer.resolve(json_string(suggest_output_name(*input_file_name)));
}

void dispatch_app_version(CommandCall& call) {
    call.answer.resolve(json_string(kAppVersion));
}

void dispatch_cancel_process(CommandCall& call) {
    extract_job_state(call, "state")->cancel_requested.store(true);
    call.answer.resolve("null");
}

void dispatch_clear_session(CommandCall& call) {
    extract_job_state(call, "state")->cancel_requested.store(false);
    call.answer.resolve("null");
}

void dispatch_run_process(CommandCall& call) {
    // The request is read and the cancel flag cleared here, on the dispatching thread, rather than in the
    // task: a cancel_process dispatched after this call then always reaches the run, even one that arrives
    // before the task has started. A request that cannot be read starts no run and leaves the flag alone.
    ArgResult<ProcessRequest> request = extract_request_argument(call, "request");
    if (request) extract_job_state(call, "state")->cancel_requested.store(false);
    TaskRuntime* runtime = call.shell.runtime;
    // The task answers the call itself; its handle is not kept.
    runtime->spawn_async_task([call = std::move(call), request = std::move(request)]() mutable {
        run_process(std::move(call), std::move(request));
    });
}

struct Command {
    std::string_view name;
    void (*run)(CommandCall&);
};

constexpr std::array<Command, 8> kCommands{{
    {"inspect_spreadsheet", dispatch_inspect_spreadsheet},
    {"scan_column", dispatch_scan_column},
    {"preview_hashes", dispatch_preview_hashes},
    {"suggest_output_name", dispatch_suggest_output_name},
    {"run_process", dispatch_run_process},
    {"cancel_process", dispatch_cancel_process},
    {"clear_session", dispatch_clear_session},
    {"app_version", dispatch_app_version},
}};

}  // namespace

ArgResult<SpreadsheetInspection> inspect_spreadsheet(std::string path, std::optional<std::string> sheet) {
    return inspect_file(path, sheet).transform_error(error_to_message);
}

ArgResult<ColumnScan> scan_column(std::string path, std::string column, DataFormat format,
                                  std::optional<std::string> sheet) {
    return scan_file(path, column, format, sheet).transform_error(error_to_message);
}

ArgResult<std::vector<PreviewRow>> preview_hashes(std::string path, std::string column, DataFormat format,
                                                  HashAlgorithm algorithm, std::optional<std::string> sheet) {
    return preview_file(path, column, format, algorithm, sheet, kPreviewLimit)
        .transform_error(error_to_message);
}

std::string command_not_found_text(std::string_view command) {
    std::string text = "Command ";
    text += command;
    text += " not found";
    return text;
}

void answer_failures_of(CommandAnswer& answer, const std::function<void()>& body) {
    try {
        try {
            body();
        } catch (const std::bad_alloc&) {
            answer.reject_with_message(kOutOfMemoryText);
        } catch (const std::length_error&) {
            // What a text or a list throws when asked to grow past what can be held.
            answer.reject_with_message(kOutOfMemoryText);
        } catch (const std::exception& error) {
            answer.reject_with_message(std::string(kCommandFailedText) + ": " + error.what());
        } catch (...) {
            answer.reject_with_message(std::string(kCommandFailedText) + ".");
        }
    } catch (...) {
        // The rejection itself failed for want of memory: the call stays unanswered, and the
        // application goes on.
    }
}

bool dispatch_command(CommandCall& call) {
    for (const auto& command : kCommands) {
        if (command.name == call.command) {
            answer_failures_of(call.answer, [&call, run = command.run] { run(call); });
            return true;
        }
    }
    return false;
}

}  // namespace corvane
