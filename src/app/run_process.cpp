// The run command: the dispatcher has read the request and cleared the cancel flag; a task on the runtime
// hands the pass to a blocking job, and the task's continuation answers the call when the job has ended.

#include "app/arguments.hpp"
#include "app/commands.hpp"
#include "app/json_writer.hpp"
#include "app/runtime.hpp"

namespace corvane {

bool AppProgressSink::emit_event(std::string_view name, const ProcessProgress& progress) {
    EventRecord event = process_progress_to_json(name, progress);
    return app_->emit(event.name, event.payload);
}

ArgResult<ProcessSummary> run_process_job(ProcessRequest request, std::shared_ptr<JobState> state,
                                          std::shared_ptr<AppHandle> app) {
    AppProgressSink sink(std::move(app));
    return process_file(request, state->cancel_requested, sink).transform_error(error_to_message);
}

namespace {

void start_run(CommandCall& call, ArgResult<ProcessRequest>& request) {
    std::shared_ptr<AppHandle> app = call.shell.app;
    std::shared_ptr<JobState> state = extract_job_state(call, "state");
    if (!request) {
        call.answer.reject_with_message(request.error());
        return;
    }

    TaskRuntime& runtime = *call.shell.runtime;
    auto job = runtime.spawn_blocking_job(
        [request = std::move(*request), state = std::move(state), app = std::move(app)]() mutable {
            return run_process_job(std::move(request), std::move(state), std::move(app));
        });
    job.on_complete([call = std::move(call)](JobOutcome<ArgResult<ProcessSummary>> outcome) mutable {
        answer_failures_of(call.answer, [&] {
            if (!outcome) {
                call.answer.reject_with_message("Processing worker failed: " + outcome.error().description);
            } else if (*outcome) {
                call.answer.resolve(process_summary_to_json(**outcome));
            } else {
                call.answer.reject_with_message(outcome->error());
            }
        });
    });
}

}  // namespace

void run_process(CommandCall call, ArgResult<ProcessRequest> request) {
    // The call moves on to the job's continuation; until then a failure is answered here.
    answer_failures_of(call.answer, [&call, &request] { start_run(call, request); });
}

void discard_unfinished_outputs() {
    discard_unfinished_runs();
}

}  // namespace corvane
