// The run command end to end in process: its task, its blocking job, its events and the shared cancel flag.

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "app/app.hpp"
#include "app/test_support.hpp"

namespace corvane {
namespace {

using testing::Answer;
using testing::Arrivals;
using testing::err;
using testing::Gate;
using testing::ok;
using testing::request_json;
using testing::TempDir;
using testing::TestShell;
using testing::write_contacts;

// The expected first value line of the hashed output, which must follow the header line directly
// in the first test.
constexpr const char* kUser0Sha256 = "9551f6ff6935f400d1422e75827ee012baad045daa3b733e3369fef22b0c9b4e";

// Builds the success answer for a run in which every row was hashed, so hashed equals total_rows
// and blank and invalid are 0. The output path goes through nlohmann dump so that backslashes or
// quotes in temporary paths are escaped. file_name is pasted in raw, so callers must pass names
// that need no escaping.
std::string summary_json(std::uint64_t rows, const std::string& output, const std::string& file_name) {
    nlohmann::json path = output;
    return "{\"total_rows\":" + std::to_string(rows) + ",\"hashed\":" + std::to_string(rows) +
           ",\"blank\":0,\"invalid\":0,\"output_path\":" + path.dump() + ",\"output_file_name\":\"" +
           file_name + "\",\"cancelled\":false}";
}

// Each test gets its own temporary directory and shell. held_ and gate_ are shared by every run
// that hold_runs_at_first_event catches.
class RunTest : public ::testing::Test {
protected:
    // Holds the pass of every run at its first event until `gate_` opens; `held_` counts the runs held.
    void hold_runs_at_first_event() {
        // The hook replaces the app's event handler and matches only the payload of a run's first
        // progress event. The trailing comma keeps a count such as 100 or 1000 from matching, and
        // every other event passes straight through.
        shell_.app->on_event = [this](std::string_view payload) {
            if (payload.starts_with(R"({"processed":1,)")) {
                // The run is counted before it blocks, so once held_ reaches a number, that many
                // passes are parked.
                held_.arrive();
                gate_.pass();
            }
        };
    }

    TempDir dir_;
    TestShell shell_;
    Arrivals held_;
    Gate gate_;
};

// With 600 rows, the expected events come at rows 1, 250, 500 and 600: the first row, each
// multiple of 250 and the final count.
TEST_F(RunTest, RunAnswersTheSummaryAndSendsProgress) {
    const std::string input = write_contacts(dir_, "in.csv", 600);
    const std::string output = dir_.file("out.csv");
    // A cancel made before the run starts is withdrawn by the run itself.
    EXPECT_EQ(shell_.call_and_wait("cancel_process", "{}"), ok("null"));

    EXPECT_EQ(shell_.call_and_wait("run_process", request_json(input, output, "email", true)),
              ok(summary_json(600, output, "out.csv")));
    EXPECT_EQ(shell_.app->events(), (std::vector<std::string>{
                                        R"(process-progress {"processed":1,"total":600})",
                                        R"(process-progress {"processed":250,"total":600})",
                                        R"(process-progress {"processed":500,"total":600})",
                                        R"(process-progress {"processed":600,"total":600})",
                                    }));
    const std::string written = testing::read_file(output);
    EXPECT_TRUE(written.starts_with(std::string("email\n") + kUser0Sha256 + "\n")) << written.substr(0, 80);
    // 601 newlines are one header line plus 600 rows, each ending in a newline.
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 601);
    // A run that finished without being cancelled leaves the shared flag cleared.
    EXPECT_FALSE(shell_.state->cancel_requested);
}

TEST_F(RunTest, ArrayFormOfTheRequestRunsToo) {
    const std::string input = write_contacts(dir_, "in.csv", 3);
    const std::string output = dir_.file("sub.out.csv");
    // The request may also be a positional JSON array instead of an object. The output name
    // sub.out.csv, with an inner dot, is reported whole as the file name.
    nlohmann::json request =
        nlohmann::json::array({input, output, "email", "email", {{"md5", nullptr}}, false, nullptr});
    EXPECT_EQ(shell_.call_and_wait("run_process", nlohmann::json{{"request", request}}.dump()),
              ok(summary_json(3, output, "sub.out.csv")));
}

// A cancel that arrives while the pass is held leads to the cancellation error. The partial output
// is removed, and only the progress event sent before the hold remains.
TEST_F(RunTest, CancelDuringThePassDeletesTheOutput) {
    const std::string input = write_contacts(dir_, "in.csv", 1000);
    const std::string output = dir_.file("out.csv");
    hold_runs_at_first_event();

    auto run = shell_.call("run_process", request_json(input, output, "email"));
    // The test waits until the pass is parked inside its first event before issuing any other
    // command.
    ASSERT_TRUE(held_.reached(1));
    // The main thread stays free while the pass runs: other commands are answered at once.
    nlohmann::json path = input;
    EXPECT_TRUE(shell_
                    .call_and_wait("scan_column",
                                   "{\"path\":" + path.dump() + R"(,"column":"email","format":"email"})")
                    .ok);
    EXPECT_EQ(shell_.call_and_wait("cancel_process", "{}"), ok("null"));
    // The cancel by itself does not answer the run, because the pass can only see the flag once
    // the gate lets it go on.
    EXPECT_FALSE(run->answered());
    gate_.open();

    EXPECT_EQ(run->wait(), err("Processing was cancelled."));
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_EQ(shell_.app->events(),
              (std::vector<std::string>{R"(process-progress {"processed":1,"total":1000})"}));
    // Nothing resets the flag at the end of a run.
    EXPECT_TRUE(shell_.state->cancel_requested);
}

// clear_session clears the flag that the cancel set, so the held pass resumes as if nothing had
// been asked and writes all 300 rows.
TEST_F(RunTest, ClearSessionDuringThePassWithdrawsTheCancel) {
    const std::string input = write_contacts(dir_, "in.csv", 300);
    const std::string output = dir_.file("out.csv");
    hold_runs_at_first_event();

    auto run = shell_.call("run_process", request_json(input, output, "email"));
    ASSERT_TRUE(held_.reached(1));
    EXPECT_EQ(shell_.call_and_wait("cancel_process", "{}"), ok("null"));
    EXPECT_EQ(shell_.call_and_wait("clear_session", "{}"), ok("null"));
    gate_.open();
    EXPECT_EQ(run->wait(), ok(summary_json(300, output, "out.csv")));
    EXPECT_TRUE(std::filesystem::exists(output));
}

// There is one flag for the whole state, so a single cancel_process stops both concurrent passes,
// and neither of them leaves an output file.
TEST_F(RunTest, TwoRunsAtOnceShareTheFlag) {
    const std::string first_input = write_contacts(dir_, "a.csv", 300);
    const std::string second_input = write_contacts(dir_, "b.csv", 400);
    hold_runs_at_first_event();

    auto first = shell_.call("run_process", request_json(first_input, dir_.file("a-out.csv"), "email"));
    auto second = shell_.call("run_process", request_json(second_input, dir_.file("b-out.csv"), "email"));
    // Both passes are held inside their first row at the same time: they run side by side.
    ASSERT_TRUE(held_.reached(2));
    EXPECT_EQ(shell_.call_and_wait("cancel_process", "{}"), ok("null"));
    gate_.open();
    EXPECT_EQ(first->wait(), err("Processing was cancelled."));
    EXPECT_EQ(second->wait(), err("Processing was cancelled."));
    EXPECT_FALSE(std::filesystem::exists(dir_.file("a-out.csv")));
    EXPECT_FALSE(std::filesystem::exists(dir_.file("b-out.csv")));
}

// The cancel is set while the first run is held, but dispatching the second run clears it again.
// Because the flag is not tied to a run, the first pass never sees it and both runs finish in
// full.
TEST_F(RunTest, SecondRunWithdrawsACancelMeantForTheFirst) {
    const std::string first_input = write_contacts(dir_, "a.csv", 300);
    const std::string second_input = write_contacts(dir_, "b.csv", 400);
    hold_runs_at_first_event();

    auto first = shell_.call("run_process", request_json(first_input, dir_.file("a-out.csv"), "email"));
    ASSERT_TRUE(held_.reached(1));
    EXPECT_EQ(shell_.call_and_wait("cancel_process", "{}"), ok("null"));
    auto second = shell_.call("run_process", request_json(second_input, dir_.file("b-out.csv"), "email"));
    ASSERT_TRUE(held_.reached(2));
    gate_.open();
    EXPECT_EQ(first->wait(), ok(summary_json(300, dir_.file("a-out.csv"), "a-out.csv")));
    EXPECT_EQ(second->wait(), ok(summary_json(400, dir_.file("b-out.csv"), "b-out.csv")));
}

// The flag is cleared when the command is dispatched, not when its task starts. A cancel sent in
// the gap between the two therefore still reaches the run.
TEST_F(RunTest, CancelDispatchedBeforeTheTaskStartsStillCancels) {
    const std::string input = write_contacts(dir_, "in.csv", 300);
    const std::string output = dir_.file("out.csv");
    // Every worker of the runtime is busy, so the run's task cannot start before the cancel is dispatched.
    Gate workers;
    Arrivals busy;
    // Two parked tasks take up every async worker of the shell's runtime, so the run's task has to
    // queue behind them.
    for (int i = 0; i < 2; ++i) {
        shell_.runtime.spawn_async_task([&] {
            busy.arrive();
            workers.pass();
        });
    }
    ASSERT_TRUE(busy.reached(2));
    EXPECT_EQ(shell_.call_and_wait("cancel_process", "{}"), ok("null"));
    auto run = shell_.call("run_process", request_json(input, output, "email"));
    // The run withdrew the earlier cancel when it was dispatched; this one is meant for it.
    EXPECT_FALSE(shell_.state->cancel_requested);
    EXPECT_EQ(shell_.call_and_wait("cancel_process", "{}"), ok("null"));
    workers.open();
    EXPECT_EQ(run->wait(), err("Processing was cancelled."));
    EXPECT_FALSE(std::filesystem::exists(output));
    // The run stopped before it sent any progress event.
    EXPECT_TRUE(shell_.app->events().empty());
}

// Inspection errors are answered before any output file is made: first a .txt input, then a column
// name that the CSV does not have. Both calls use the same output path, and neither call creates
// it.
TEST_F(RunTest, InputThatFailsInspectionCreatesNoOutput) {
    const std::string input = dir_.write("in.txt", "email\na@b.co\n");
    const std::string output = dir_.file("out.csv");
    EXPECT_EQ(shell_.call_and_wait("run_process", request_json(input, output, "email")),
              err("Unsupported file type. Please choose a .csv, .xlsx, or .xls file."));
    const std::string csv = write_contacts(dir_, "in.csv", 2);
    EXPECT_EQ(shell_.call_and_wait("run_process", request_json(csv, output, "e-mail")),
              err("Column \"e-mail\" was not found."));
    EXPECT_FALSE(std::filesystem::exists(output));
}

TEST_F(RunTest, WorkbookRequestWithoutSheetRunsOnTheFirstSheet) {
    const std::string workbook = std::string(CORVANE_CORPUS_DIR) + "/xlsx/test-columnar.xlsx";
    nlohmann::json path = workbook;
    const Answer inspected = shell_.call_and_wait("inspect_spreadsheet", "{\"path\":" + path.dump() + "}");
    ASSERT_TRUE(inspected.ok) << inspected.json;
    const auto inspection = nlohmann::json::parse(inspected.json);
    // Taking the first inspected column keeps the test independent of the workbook's header names.
    const std::string column = inspection["columns"][0];
    const std::string output = dir_.file("wb.csv");

    nlohmann::json request = nlohmann::json::parse(request_json(workbook, output, column, false, "generic"));
    // request_json nests its fields under "request". Removing "sheet" there makes the run choose
    // the sheet itself, and the row count must then match the inspection.
    request["request"].erase("sheet");
    const Answer answer = shell_.call_and_wait("run_process", request.dump());
    ASSERT_TRUE(answer.ok) << answer.json;
    const auto summary = nlohmann::json::parse(answer.json);
    EXPECT_EQ(summary["total_rows"], inspection["row_count"]);
    EXPECT_EQ(summary["cancelled"], false);
}

// An application handle whose event channel fails by throwing, as a broken shell would.
class ThrowingApp final : public AppHandle {
public:
    // Each call throws, so the pass fails at its first progress event instead of going on without
    // events.
    bool emit(std::string_view, std::string_view) override {
        throw std::runtime_error("window \"main\" is gone");
    }
};

class OutOfMemoryApp final : public AppHandle {
public:
    // The expected message later in the test is the what() text of this exception.
    bool emit(std::string_view, std::string_view) override { throw std::bad_alloc(); }
};

// The ShellContext is built by hand with a failing app, a fresh JobState and the shell's runtime.
// An exception inside the job comes back as the error "Processing worker failed: " followed by the
// runtime's task description.
TEST_F(RunTest, ExceptionInsideTheJobAnswersWorkerFailure) {
    const std::string input = write_contacts(dir_, "in.csv", 5);
    auto state = std::make_shared<JobState>();
    auto [call, box] =
        testing::make_call("run_process", request_json(input, dir_.file("out.csv"), "email"),
                           ShellContext{std::make_shared<ThrowingApp>(), state, &shell_.runtime});
    ASSERT_TRUE(dispatch_command(call));
    const Answer answer = box->wait();
    // Waiting for the runtime to go idle makes sure the failed job has fully ended before the same
    // runtime takes the next run.
    shell_.runtime.wait_idle();
    ASSERT_FALSE(answer.ok);
    const std::string message = nlohmann::json::parse(answer.json).get<std::string>();
    EXPECT_TRUE(message.starts_with("Processing worker failed: task ")) << message;
    EXPECT_TRUE(message.ends_with(R"( panicked with message "window \"main\" is gone")")) << message;
    // The failed call is answered exactly once.
    EXPECT_EQ(answer.count, 1);

    // The application goes on: the next run on the same runtime works.
    EXPECT_TRUE(shell_.call_and_wait("run_process", request_json(input, dir_.file("out2.csv"), "email")).ok);
    EXPECT_FALSE(std::filesystem::exists(dir_.file("out.csv"))) << "an abandoned pass keeps no output";

    // Running out of memory inside the pass is answered the same way.
    auto [oom_call, oom_box] =
        testing::make_call("run_process", request_json(input, dir_.file("out3.csv"), "email"),
                           ShellContext{std::make_shared<OutOfMemoryApp>(), state, &shell_.runtime});
    ASSERT_TRUE(dispatch_command(oom_call));
    const Answer oom = oom_box->wait();
    ASSERT_FALSE(oom.ok);
    const std::string oom_message = nlohmann::json::parse(oom.json).get<std::string>();
    EXPECT_TRUE(oom_message.starts_with("Processing worker failed: task ")) << oom_message;
    EXPECT_TRUE(oom_message.ends_with(R"( panicked with message "std::bad_alloc")")) << oom_message;
}

// The run's job waits behind a parked job for the single blocking thread. Shutting the runtime
// down cancels it, and run_process answers that as a worker failure ending in " was cancelled",
// with no output file.
TEST_F(RunTest, JobCancelledByTheRuntimeAnswersWorkerFailure) {
    const std::string input = write_contacts(dir_, "in.csv", 5);
    auto runtime = std::make_unique<TaskRuntime>(RuntimeOptions{1, 1});
    // Occupy the only blocking thread so that the run's job has to wait for one.
    runtime->spawn_blocking_job([&] {
        held_.arrive();
        gate_.pass();
        return 0;
    });
    ASSERT_TRUE(held_.reached(1));

    auto state = std::make_shared<JobState>();
    // The flag is preset so that its clearing can be observed. The loop allows up to 6000 × 10 ms,
    // which is 60 seconds, for the task to start and clear it.
    state->cancel_requested = true;
    auto [call, box] = testing::make_call("run_process", request_json(input, dir_.file("out.csv"), "email"),
                                          ShellContext{shell_.app, state, runtime.get()});
    ASSERT_TRUE(dispatch_command(call));
    // The task has cleared the flag by the time its job waits for a thread.
    for (int i = 0; i < 6000 && state->cancel_requested; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(state->cancel_requested);

    // The runtime is destroyed on another thread because shutdown waits for the parked job. The
    // answer for the queued job arrives first, and only then does the gate open so that shutdown
    // can finish and be joined.
    std::thread shutdown([&] { runtime.reset(); });
    const Answer answer = box->wait();
    gate_.open();
    shutdown.join();
    ASSERT_FALSE(answer.ok);
    const std::string message = nlohmann::json::parse(answer.json).get<std::string>();
    EXPECT_TRUE(message.starts_with("Processing worker failed: task ")) << message;
    EXPECT_TRUE(message.ends_with(" was cancelled")) << message;
    EXPECT_FALSE(std::filesystem::exists(dir_.file("out.csv")));
}

}  // namespace
}  // namespace corvane
