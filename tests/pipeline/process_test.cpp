/*
 * Checks process_file, which reads a CSV file, hashes the chosen column row by row and writes the
 * result to the output path. It reports progress through a ProgressSink and stops when the shared
 * cancel flag is set. The tests pin the written bytes and the summary counts, the progress
 * cadence, and which refusals come before any file is created. They also fix what a cancelled,
 * failed or discarded run leaves at and beside the output path, and what happens when two runs
 * share a path. RecordingSink captures every event and can act from inside one, which is how
 * cancellation is timed. FileGrowthRefused and WaitingChild use POSIX calls to set up a full disk
 * and ended processes.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "pipeline/internal.hpp"
#include "pipeline/test_files.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Kind = PipelineError::Kind;
using pipeline_test::read_bytes;
using pipeline_test::TempDir;

// One progress event as the sink saw it. The defaulted == lets a whole sequence of events be
// compared at once.
struct Event {
    std::string name;
    std::uint64_t processed;
    std::uint64_t total;
    bool operator==(const Event&) const = default;
};

// Records every event; `on_event` lets a test act (cancel, say) while the run is under way.
class RecordingSink final : public ProgressSink {
public:
    std::vector<Event> events;
    std::function<void(const ProcessProgress&)> on_event;
    // Returned to process_file from every emit. ProgressCadence sets it to false to show that a
    // failed send does not change the run.
    bool answer = true;

    bool emit_event(std::string_view name, const ProcessProgress& progress) override {
        events.push_back({std::string(name), progress.processed, progress.total});
        // on_event runs inside the emit, so whatever it does, such as setting the cancel flag,
        // happens before process_file moves to the next row.
        if (on_event) on_event(progress);
        return answer;
    }
    std::vector<std::uint64_t> processed() const {
        std::vector<std::uint64_t> out;
        for (const auto& e : events) out.push_back(e.processed);
        return out;
    }
};

// Builds an email request hashed with SHA-256. With remove_other_columns set, the output holds
// only the chosen column.
ProcessRequest request_for(const std::string& input, const std::string& output,
                           const std::string& column = "mail", bool remove_other_columns = false) {
    ProcessRequest request;
    request.input_path = input;
    request.output_path = output;
    request.column = column;
    request.format = DataFormat::email;
    request.algorithm = HashAlgorithm::sha256;
    request.remove_other_columns = remove_other_columns;
    return request;
}

std::string sha(std::string_view text) {
    return hash_value(text, HashAlgorithm::sha256);
}

// "mail" then `rows` addresses r1@x.org, r2@x.org, ...
std::string numbered_rows(int rows) {
    std::string content = "mail\n";
    for (int i = 1; i <= rows; ++i) content += "r" + std::to_string(i) + "@x.org\n";
    return content;
}

std::string hashed_rows(int from, int to) {
    std::string out;
    for (int i = from; i <= to; ++i) out += sha("r" + std::to_string(i) + "@x.org") + "\n";
    return out;
}

TEST(ProcessFile, WritesTheHashedFile) {
    TempDir dir;
    const std::string input = dir.write("people.csv", "name,mail\nann,ann@x.org\nbob,\n");
    const std::string output = dir.file("out.csv");
    std::atomic<bool> cancel{false};
    RecordingSink sink;
    const auto summary = process_file(request_for(input, output), cancel, sink);
    ASSERT_TRUE(summary.has_value());
    // The other columns are copied unchanged, and the empty value stays empty and unhashed.
    EXPECT_EQ(read_bytes(output), "name,mail\nann," + sha("ann@x.org") + "\nbob,\n");
    EXPECT_EQ(summary->total_rows, 2u);
    EXPECT_EQ(summary->hashed, 1u);
    EXPECT_EQ(summary->blank, 1u);
    EXPECT_EQ(summary->invalid, 0u);
    EXPECT_EQ(summary->output_path, output);
    EXPECT_EQ(summary->output_file_name, "out.csv");
    EXPECT_FALSE(summary->cancelled);
    // Two rows give two events, one for the first row and one for the last, each carrying the
    // total of 2.
    EXPECT_EQ(sink.events, (std::vector<Event>{{"process-progress", 1, 2}, {"process-progress", 2, 2}}));

    // Only the chosen column, with "" for the empty value.
    const std::string only = dir.file("only.csv");
    ASSERT_TRUE(process_file(request_for(input, only, "mail", true), cancel, sink).has_value());
    // A record with one empty field is written as "" so that it is not an empty line, which a CSV
    // reader would skip.
    EXPECT_EQ(read_bytes(only), "mail\n" + sha("ann@x.org") + "\n\"\"\n");
}

TEST(ProcessFile, RecordShapeAndQuoting) {
    TempDir dir;
    const std::string input = dir.write("in.csv",
                                        "\xEF\xBB\xBF\"a,b\",mail,c\n"
                                        "\"x\"\"y\",Q@X.org\n"
                                        "1,,2,3,4\n"
                                        "\"l\nf\",not-an-address,\"r\rs\"\n"
                                        "short\n");
    const std::string output = dir.file("out.csv");
    // An existing, longer file is truncated.
    dir.write("out.csv", std::string(10000, 'z'));
    std::atomic<bool> cancel{false};
    RecordingSink sink;
    const auto summary = process_file(request_for(input, output), cancel, sink);
    ASSERT_TRUE(summary.has_value());
    // Every record comes out at the header's width of three. Short records are padded with empty
    // fields and long ones are cut. The invalid value is written empty rather than as typed, and
    // the leading bytes before the header are dropped.
    EXPECT_EQ(read_bytes(output),
              "\"a,b\",mail,c\n"
              "\"x\"\"y\"," +
                  sha("q@x.org") +
                  ",\n"
                  "1,,2\n"
                  "\"l\nf\",,\"r\rs\"\n"
                  "short,,\n");
    // Four records, because the quoted line breaks stay inside their fields. The blank count of 2
    // covers both the empty value in row 1,,2,3,4 and the short record that lacks the column.
    EXPECT_EQ(summary->total_rows, 4u);
    EXPECT_EQ(summary->hashed, 1u);
    EXPECT_EQ(summary->blank, 2u);
    EXPECT_EQ(summary->invalid, 1u);
    EXPECT_EQ(summary->total_rows, summary->hashed + summary->blank + summary->invalid);
}

// Records without quoted fields are copied out in runs; every other record goes field by field
// through the quoting writer. A file separated by ';' always takes the second way, so the same rows
// separated both ways must come out byte for byte alike.
TEST(ProcessFile, CopiedRunsMatchTheFieldByFieldWriter) {
    const std::vector<std::string> rows = {
        "1,A@B.co,x",         // column in the middle
        "2,,y",               // blank value
        "3,no-at,z",          // invalid value
        "4,c@d.io",           // short row
        "5",                  // the column missing altogether
        "6,e@f.gh,u,v,w",     // long row: cut to the header's width
        "7,q\"uote@x.org,k",  // a quote inside an unquoted field is text, written quoted
        "8,x@y.org,a\"b",     // ... also in a field copied as it stands
        "\xC3\xA9,\xC3\x89@X.ORG,\xE2\x82\xAC",
        ",,",
        std::string(9000, 'n') + ",long@row.org," + std::string(9000, 'm'),  // past one read
    };
    std::string comma = "id,mail,note\n";
    std::string semicolon = "id;mail;note\n";
    for (int i = 0; i < 300; ++i) {  // enough rows to cross many refills of the reader's buffer
        for (const std::string& row : rows) {
            comma += row + "\n";
            std::string other = row;
            for (char& c : other) {
                if (c == ',') c = ';';
            }
            // Alternating CRLF and LF in the semicolon file checks that input line endings do not
            // reach the output, which must match the LF-only comma file.
            semicolon += other + (i % 2 == 0 ? "\r\n" : "\n");
        }
    }
    // Both files end without a line break, so the last record is met at the end of input.
    comma += "9,last@row.org,no line end";
    semicolon += "9;last@row.org;no line end";

    TempDir dir;
    std::atomic<bool> cancel{false};
    pipeline_test::NullSink sink;
    // Every column is tried in turn, so the hashed column sits first, in the middle and last.
    for (const std::string column : {"id", "mail", "note"}) {
        const std::string a = dir.file("a.csv");
        const std::string b = dir.file("b.csv");
        const auto first = process_file(request_for(dir.write("comma.csv", comma), a, column), cancel, sink);
        const auto second =
            process_file(request_for(dir.write("semicolon.csv", semicolon), b, column), cancel, sink);
        ASSERT_TRUE(first.has_value() && second.has_value()) << column;
        // Equal hashed counts and equal bytes show that both ways of writing treat every row
        // alike.
        EXPECT_EQ(first->hashed, second->hashed) << column;
        EXPECT_EQ(read_bytes(a), read_bytes(b)) << column;
    }
    // Spot checks of the comma file's output for the mail column.
    const std::string out = dir.file("c.csv");
    // comma.csv is left from the loop; this run writes the mail column again for the spot checks.
    ASSERT_TRUE(process_file(request_for(dir.file("comma.csv"), out), cancel, sink).has_value());
    const std::string bytes = read_bytes(out);
    EXPECT_NE(bytes.find("\n1," + sha("a@b.co") + ",x\n"), std::string::npos);
    EXPECT_NE(bytes.find("\n4," + sha("c@d.io") + ",\n"), std::string::npos);
    // The record 5 is padded to three fields, with an empty value where the column is missing.
    EXPECT_NE(bytes.find("\n5,,\n"), std::string::npos);
    EXPECT_NE(bytes.find("\n6," + sha("e@f.gh") + ",u\n"), std::string::npos);
    // The plain field a"b is written quoted, with its quote doubled.
    EXPECT_NE(bytes.find("\n8," + sha("x@y.org") + ",\"a\"\"b\"\n"), std::string::npos);
    EXPECT_NE(bytes.find(",,\n"), std::string::npos);
}

TEST(ProcessFile, RefusedBeforeAnythingIsCreated) {
    TempDir dir;
    std::atomic<bool> cancel{false};
    RecordingSink sink;
    const std::string input = dir.write("in.csv", "Mail, mail\nx@y.z,x@y.z\n");
    const std::pair<ProcessRequest, Kind> cases[] = {
        {request_for(input, dir.file("o1.csv"), "mail"), Kind::ColumnNotFound},
        {request_for(input, dir.file("o2.csv"), "MAIL"), Kind::ColumnNotFound},
        {request_for(dir.write("dup.csv", "a,a\n1,2\n"), dir.file("o3.csv"), "a"), Kind::DuplicateHeaders},
        {request_for(dir.write("empty.csv", "mail\n"), dir.file("o4.csv")), Kind::EmptySpreadsheet},
        {request_for(dir.file("absent.csv"), dir.file("o5.csv")), Kind::FileIo},
        {request_for(dir.write("in.txt", "mail\nx\n"), dir.file("o6.csv")), Kind::UnsupportedFileType},
    };
    for (const auto& [request, kind] : cases) {
        const auto summary = process_file(request, cancel, sink);
        ASSERT_FALSE(summary.has_value()) << request.output_path;
        EXPECT_EQ(summary.error().kind, kind) << request.output_path;
        // No refusal creates the output file.
        EXPECT_FALSE(fs::exists(request.output_path)) << request.output_path;
    }
    EXPECT_EQ(error_to_message(process_file(cases[0].first, cancel, sink).error()),
              "Column \"mail\" was not found.");
    // No refused run sends progress.
    EXPECT_TRUE(sink.events.empty());

    const auto uncreatable =
        process_file(request_for(input, dir.file("no/such/dir.csv"), "Mail"), cancel, sink);
    ASSERT_FALSE(uncreatable.has_value());
    EXPECT_EQ(error_to_message(uncreatable.error()),
              "Could not read or write the file: No such file or directory (os error 2)");
}

TEST(ProcessFile, OutputThatNamesTheInputIsRefused) {
    TempDir dir;
    const std::string content = "mail\na@x.org\n";
    const std::string input = dir.write("in.csv", content);
    fs::create_hard_link(input, dir.file("hard.csv"));
    fs::create_symlink(input, dir.file("soft.csv"));
    fs::create_directory(dir.file("sub"));
    // A hard link shares no path text with the input, so the check must go by the file itself
    // rather than by how its path is spelled.
    const std::string spellings[] = {
        input,
        dir.file("hard.csv"),
        dir.file("soft.csv"),
        (dir.path() / "." / "in.csv").string(),
        (dir.path() / "sub" / ".." / "in.csv").string(),
    };
    std::atomic<bool> cancel{false};
    RecordingSink sink;
    for (const auto& output : spellings) {
        const auto summary = process_file(request_for(input, output), cancel, sink);
        ASSERT_FALSE(summary.has_value()) << output;
        EXPECT_EQ(summary.error().kind, Kind::OutputIsInput) << output;
        EXPECT_EQ(error_to_message(summary.error()),
                  "The output file would replace the input file. Choose another name for the hashed file.");
        // The input keeps its bytes after every refusal.
        EXPECT_EQ(read_bytes(input), content) << output;
    }
    // The same name in another folder is another file.
    const auto elsewhere = process_file(request_for(input, dir.file("sub/in.csv")), cancel, sink);
    ASSERT_TRUE(elsewhere.has_value());
    EXPECT_EQ(read_bytes(input), content);
}

TEST(ProcessFile, ProgressCadence) {
    TempDir dir;
    const std::pair<int, std::vector<std::uint64_t>> cases[] = {
        {600, {1, 250, 500, 600}},
        {250, {1, 250}},
        {1, {1}},
        {251, {1, 250, 251}},
    };
    for (const auto& [rows, expected] : cases) {
        const std::string input = dir.write("in.csv", numbered_rows(rows));
        std::atomic<bool> cancel{false};
        RecordingSink sink;
        sink.answer = false;  // a failed send changes nothing
        const auto summary = process_file(request_for(input, dir.file("out.csv")), cancel, sink);
        ASSERT_TRUE(summary.has_value());
        EXPECT_EQ(summary->total_rows, static_cast<std::uint64_t>(rows));
        EXPECT_EQ(sink.processed(), expected) << rows;
        for (const auto& event : sink.events) {
            EXPECT_EQ(event.name, "process-progress");
            // Every event carries the full row count, so the total is known before the first row
            // is handled.
            EXPECT_EQ(event.total, static_cast<std::uint64_t>(rows));
        }
    }
}

TEST(ProcessFile, CancelBeforeTheFirstRow) {
    TempDir dir;
    const std::string input = dir.write("in.csv", numbered_rows(10));
    const std::string output = dir.file("out.csv");
    std::atomic<bool> cancel{true};
    RecordingSink sink;
    // The flag is set before the run, so it stops before its first row, with no event and no
    // output file.
    const auto summary = process_file(request_for(input, output), cancel, sink);
    ASSERT_FALSE(summary.has_value());
    EXPECT_EQ(summary.error().kind, Kind::ProcessingCancelled);
    EXPECT_EQ(error_to_message(summary.error()), "Processing was cancelled.");
    EXPECT_FALSE(fs::exists(output));
    EXPECT_TRUE(sink.events.empty());
    EXPECT_TRUE(cancel.load()) << "the pass never clears the flag";
}

// A 600-row run whose flag is set from the event of row `cancel_at`.
struct CancelledRun {
    Result<ProcessSummary> summary;
    std::vector<std::uint64_t> events;
    std::optional<std::string> output;  // its bytes, when the file remains
};

// The TempDir goes away when this returns, so the output's bytes are read into the result first.
// The flag is set from inside the event for row cancel_at, so the run sees it at a later check.
CancelledRun run_cancelling_at(std::uint64_t cancel_at) {
    TempDir dir;
    const std::string input = dir.write("in.csv", numbered_rows(600));
    const std::string output = dir.file("out.csv");
    std::atomic<bool> cancel{false};
    RecordingSink sink;
    sink.on_event = [&](const ProcessProgress& progress) {
        if (progress.processed == cancel_at) cancel = true;
    };
    auto summary = process_file(request_for(input, output), cancel, sink);
    return {std::move(summary), sink.processed(),
            fs::exists(output) ? std::optional<std::string>(read_bytes(output)) : std::nullopt};
}

TEST(ProcessFile, CancelDuringTheRun) {
    const CancelledRun run = run_cancelling_at(250);
    ASSERT_FALSE(run.summary.has_value());
    EXPECT_EQ(run.summary.error().kind, Kind::ProcessingCancelled);
    // Cancelling at row 250 of 600 leaves no output file where none existed, and no further events
    // are sent.
    EXPECT_EQ(run.output, std::nullopt);
    EXPECT_EQ(run.events, (std::vector<std::uint64_t>{1, 250}));
}

TEST(ProcessFile, CancelAfterTheLastRowKeepsTheOutput) {
    // The flag is set in the event for the last row. Nothing checks it after that, so the run
    // finishes with a whole output and cancelled stays false.
    const CancelledRun run = run_cancelling_at(600);
    ASSERT_TRUE(run.summary.has_value());
    EXPECT_FALSE(run.summary->cancelled);
    EXPECT_EQ(run.summary->total_rows, 600u);
    EXPECT_EQ(run.output, "mail\n" + hashed_rows(1, 600));
}

TEST(ProcessRow, CancelWhileRowThreeHundredIsHandled) {
    TempDir dir;
    const std::string input = dir.write("in.csv", numbered_rows(600));
    const std::string output = dir.file("out.csv");
    const ProcessRequest request = request_for(input, output);
    std::atomic<bool> cancel{false};
    RecordingSink sink;
    // The test opens the output and builds the writer itself, so it can drive process_row directly
    // with its own ProcessContext.
    auto file = create_for_writing(output);
    ASSERT_TRUE(file.has_value());
    CsvWriter writer = new_csv_writer(std::move(*file));
    ProcessContext context{
        .cancel_flag = cancel,
        .request = request,
        .writer = writer,
        .headers = {"mail"},
        .total = 600,
        .sink = sink,
    };
    int steps = 0;
    // process_row sees the flag at the start of the next row. Step 301 therefore stops the reading
    // without handling the row, and processed stays at 300.
    const auto read = for_each_data_row(input, std::nullopt, [&](RowTexts headers, const DataRow& row) {
        ++steps;
        auto flow = process_row(context, headers, row);
        if (context.processed == 300) cancel = true;  // arrives while row 300 is being handled
        return flow;
    });
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(steps, 301) << "the next row step stops the reading";
    EXPECT_TRUE(context.cancelled);
    EXPECT_EQ(context.processed, 300u);
    EXPECT_EQ(context.hashed, 300u);
    EXPECT_EQ(sink.processed(), (std::vector<std::uint64_t>{1, 250}));
    // process_row writes no header line. After the flush, the file holds the 300 hashed values and
    // nothing else.
    ASSERT_TRUE(writer.flush_csv_writer().has_value());
    EXPECT_EQ(read_bytes(output), hashed_rows(1, 300));
}

TEST(ProcessFile, BadRecordLeavesThePartialOutput) {
    TempDir dir;
    std::string content = numbered_rows(10) + "bad\xE9\n" + "r12@x.org\n";
    const std::string input = dir.write("in.csv", content);
    const std::string output = dir.file("out.csv");
    std::atomic<bool> cancel{false};
    RecordingSink sink;
    const auto summary = process_file(request_for(input, output), cancel, sink);
    ASSERT_FALSE(summary.has_value());
    EXPECT_EQ(summary.error().kind, Kind::CsvFailure);
    // Record 11 counts the header as record 0. Its byte offset is 96: 5 for mail and its line
    // break, 9 times 9 for r1 to r9, and 10 for r10. Index 3 in field 0 is the byte after bad.
    EXPECT_EQ(
        error_to_message(summary.error()),
        "Could not parse the CSV file: CSV parse error: record 11 (line 12, field: 0, byte: 96): invalid "
        "utf-8: invalid UTF-8 in field 0 near byte index 3");
    // A record that cannot be decoded ends the run but leaves the ten rows written before it,
    // unlike a cancellation.
    EXPECT_EQ(read_bytes(output), "mail\n" + hashed_rows(1, 10));
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// While it lives, every write to a regular file fails ("File too large"), as a full disk would make it.
class FileGrowthRefused {
public:
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
    // process. The soft limit of zero then refuses any growth of a regular file. The saved limit
    // is restored in the destructor.
    FileGrowthRefused() {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit none = saved_;
        none.rlim_cur = 0;
        ::setrlimit(RLIMIT_FSIZE, &none);
    }
    ~FileGrowthRefused() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

TEST(ProcessFile, WriteAndFlushFailures) {
    TempDir dir;
    const std::string small = dir.write("in.csv", numbered_rows(3));
    const std::string many = dir.write("many.csv", numbered_rows(200));
    const std::string wide = std::string(9000, 'h');
    const std::string wide_input = dir.write("wide.csv", wide + "\nx\n");
    const std::string output = dir.write("out.csv", "old\n");
    std::atomic<bool> cancel{false};
    RecordingSink sink;
    const FileGrowthRefused refused;
    const std::string too_large = "File too large (os error 27)";

    // Three rows fit in the writer's buffer, so the first write to the disk is the flush, and its
    // failure is reported as FileIo. The old output is already emptied by then.
    const auto flush = process_file(request_for(small, output), cancel, sink);
    ASSERT_FALSE(flush.has_value());
    EXPECT_EQ(flush.error().kind, Kind::FileIo);
    EXPECT_EQ(error_to_message(flush.error()), "Could not read or write the file: " + too_large);
    EXPECT_EQ(read_bytes(output), "") << "what could be written is left at the output path";

    dir.write("out.csv", "old\n");
    // The flag is set before the run. The failure is still FileIo and the output path is not
    // removed.
    cancel = true;
    const auto cancelled = process_file(request_for(small, output), cancel, sink);
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error().kind, Kind::FileIo) << "a failed flush wins over the cancellation";
    EXPECT_TRUE(fs::exists(output)) << "nothing is deleted after a failed flush";
    cancel = false;

    // Enough rows to fill the buffer: the row that fills it fails.
    const auto rows = process_file(request_for(many, output), cancel, sink);
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(error_to_message(rows.error()), "Could not parse the CSV file: " + too_large);

    // A header record larger than the buffer fails on its own.
    const auto header = process_file(request_for(wide_input, output, wide), cancel, sink);
    ASSERT_FALSE(header.has_value());
    EXPECT_EQ(header.error().kind, Kind::CsvFailure);

    // No failure leaves a file of its own beside the output.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in.csv", "many.csv", "out.csv", "wide.csv"}));
}

TEST(ProcessFile, CancelLeavesTheOldOutputUntouched) {
    TempDir dir;
    const std::string input = dir.write("in.csv", numbered_rows(600));
    const std::string output = dir.write("out.csv", "the user's own file\n");
    for (const std::uint64_t cancel_at : {0u, 250u}) {
        // No event carries processed 0, so cancel_at 0 means the flag is set before the run
        // starts.
        std::atomic<bool> cancel{cancel_at == 0};
        RecordingSink sink;
        sink.on_event = [&](const ProcessProgress& progress) {
            if (progress.processed == cancel_at) cancel = true;
        };
        const auto summary = process_file(request_for(input, output), cancel, sink);
        ASSERT_FALSE(summary.has_value());
        EXPECT_EQ(summary.error().kind, Kind::ProcessingCancelled);
        // In both cases the user's file keeps its bytes and nothing is left beside it.
        EXPECT_EQ(read_bytes(output), "the user's own file\n") << cancel_at;
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in.csv", "out.csv"})) << cancel_at;
    }
}

// A child process that waits until it is killed; its number and its start time as /proc gives them.
struct WaitingChild {
    // fork runs as this member is initialized, before the constructor body. In the child pid is 0,
    // so it pauses there until killed.
    pid_t pid = ::fork();
    WaitingChild() {
        if (pid == 0) {
            ::pause();
            ::_exit(0);
        }
    }
    ~WaitingChild() { end(); }
    // Kills and reaps the child, so its pid no longer names a live process. pid <= 0 covers the
    // child itself and a failed fork.
    void end() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    // The second field of /proc/pid/stat is the command name in parentheses and may hold spaces,
    // so reading starts after the last ). The stream then begins at field 3, and the loop reads
    // fields 3 to 22, leaving the 22nd, the process start time, in field.
    std::string start_time() const {
        const std::string stat = read_bytes("/proc/" + std::to_string(pid) + "/stat");
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 22; ++i) fields >> field;
        return field;
    }
};

TEST(ProcessFile, TemporaryFilesOfEndedProcessesAreRemoved) {
    TempDir dir;
    const std::string input = dir.write("in.csv", numbered_rows(3));
    WaitingChild alive;
    ASSERT_GT(alive.pid, 0);
    const std::string alive_start = alive.start_time();
    WaitingChild ended;
    ASSERT_GT(ended.pid, 0);
    const std::string ended_start = ended.start_time();
    ended.end();
    // Builds a name in the pattern the cleanup looks for: a pid, a start time and sixteen hex
    // digits.
    const auto staged = [](pid_t pid, const std::string& start) {
        return ".corvane-" + std::to_string(pid) + "-" + start + "-0123456789abcdef.tmp";
    };
    // One tick later than the live child's start time. The pid still matches, but the start time
    // does not, so the file's process counts as ended.
    const std::string later = std::to_string(std::stoull(alive_start) + 1);
    struct Case {
        std::string name;
        bool removed;
    };
    const std::vector<Case> cases = {
        {staged(ended.pid, ended_start), true},
        {staged(alive.pid, later), true},  // the number was given to another process since
        {staged(alive.pid, alive_start), false},
        {".corvane-" + std::to_string(ended.pid) + "-" + ended_start + "-0123.tmp", false},
        {".corvane-0123456789abcdef.tmp", false},
        {".corvane-" + std::to_string(ended.pid) + "-" + ended_start + "-0123456789abcdef.tmp.bak", false},
        {"notes.txt", false},
    };
    for (const Case& c : cases) dir.write(c.name, "rows of an earlier run\n");
    // Only regular files go: a link or a folder of that name stays.
    const std::string linked = staged(ended.pid, "1");
    fs::create_symlink(dir.file("notes.txt"), dir.file(linked));
    const std::string folder = staged(ended.pid, "2");
    fs::create_directory(dir.file(folder));

    std::atomic<bool> cancel{false};
    RecordingSink sink;
    // The stale files are cleared as part of an ordinary successful run.
    ASSERT_TRUE(process_file(request_for(input, dir.file("out.csv")), cancel, sink).has_value());
    std::vector<std::string> expected = {"in.csv", "out.csv", linked, folder};
    for (const Case& c : cases) {
        if (!c.removed) expected.push_back(c.name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.path()), expected);
}

TEST(ProcessFile, DiscardingUnfinishedRunsLeavesTheOutputPathAsItWas) {
    TempDir dir;
    const std::string input = dir.write("in.csv", numbered_rows(600));
    for (const bool existed : {true, false}) {
        const std::string output = dir.file("out.csv");
        if (existed) dir.write("out.csv", "the user's own file\n");
        std::atomic<bool> cancel{false};
        RecordingSink sink;
        sink.on_event = [&](const ProcessProgress& progress) {
            // Called from inside the event for row 250, so it acts while this run's output is
            // still being written.
            if (progress.processed == 250) discard_unfinished_runs();
        };
        const auto summary = process_file(request_for(input, output), cancel, sink);
        EXPECT_FALSE(summary.has_value()) << existed;
        if (existed) {
            EXPECT_EQ(read_bytes(output), "the user's own file\n");
            EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in.csv", "out.csv"}));
            // Removed so that the second pass starts with no output file.
            fs::remove(output);
        } else {
            EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in.csv"}));
        }
    }
}

TEST(ProcessFile, ReplacedOutputGetsTheModeOfANewFile) {
    TempDir dir;
    const std::string input = dir.write("in.csv", numbered_rows(2));
    const std::string output = dir.write("out.csv", "old\n");
    fs::permissions(output, fs::perms::owner_read | fs::perms::owner_write);
    const std::string target = dir.write("target.csv", "old\n");
    const std::string link = dir.file("link.csv");
    fs::create_symlink(target, link);

    // With umask 027 a new file gets 0666 with 027 cleared, which is 0640: read and write for the
    // owner and read for the group.
    const mode_t saved = ::umask(027);
    std::atomic<bool> cancel{false};
    RecordingSink sink;
    const auto replaced = process_file(request_for(input, output), cancel, sink);
    const auto through_link = process_file(request_for(input, link), cancel, sink);
    const auto fresh = process_file(request_for(input, dir.file("new.csv")), cancel, sink);
    ::umask(saved);

    ASSERT_TRUE(replaced.has_value());
    ASSERT_TRUE(through_link.has_value());
    ASSERT_TRUE(fresh.has_value());
    const std::string expected = "mail\n" + hashed_rows(1, 2);
    EXPECT_EQ(read_bytes(output), expected);
    const auto mode = [](const std::string& path) { return fs::status(path).permissions(); };
    const auto rw_r = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    // The old output was 0600, yet it now has the 0640 of a new file, not its earlier mode.
    EXPECT_EQ(mode(output), rw_r);
    EXPECT_EQ(mode(dir.file("new.csv")), rw_r);
    // A link keeps leading to the file it named, which now holds the output.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_bytes(target), expected);
    // The summary reports the link path as given, not the file it leads to.
    EXPECT_EQ(through_link->output_path, link);
}

// Two passes held at their first event until both have reached it, so that they overlap.
class FirstEventMeeting {
public:
    // Each pass counts itself in, wakes any waiter and waits up to 30 seconds for a second
    // arrival. The timeout keeps a pass from hanging if the other never arrives.
    void arrive_and_wait() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(30), [this] { return arrived_ >= 2; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
};

TEST(ProcessFile, TwoRunsToOnePathLeaveOneWholeOutput) {
    TempDir dir;
    std::string first_rows = "mail\n";
    std::string second_rows = "mail\n";
    for (int i = 0; i < 20000; ++i) {
        first_rows += "a" + std::to_string(i) + "@x.org\n";
        second_rows += "bb" + std::to_string(i) + "@x.org\n";
    }
    const std::string first = dir.write("first.csv", first_rows);
    const std::string second = dir.write("second.csv", second_rows);
    const std::string output = dir.file("out.csv");

    FirstEventMeeting meeting;
    const auto run = [&](const std::string& input) {
        std::atomic<bool> cancel{false};
        RecordingSink sink;
        sink.on_event = [&](const ProcessProgress& progress) {
            if (progress.processed == 1) meeting.arrive_and_wait();
        };
        return process_file(request_for(input, output, "mail", true), cancel, sink);
    };
    // The second run goes on another thread. Both are held at their first event until each has
    // reached it, so their writing overlaps.
    auto other = std::async(std::launch::async, run, second);
    const auto mine = run(first);
    const auto theirs = other.get();
    ASSERT_TRUE(mine.has_value());
    ASSERT_TRUE(theirs.has_value());

    const auto hashed = [](const std::string& prefix) {
        std::string out = "mail\n";
        for (int i = 0; i < 20000; ++i) out += sha(prefix + std::to_string(i) + "@x.org") + "\n";
        return out;
    };
    const std::string written = read_bytes(output);
    // Either run may finish last, but the file must be all of one run's output, never a mix. On
    // failure, the search for the end of the first data line starts after the 5-byte header.
    EXPECT_TRUE(written == hashed("a") || written == hashed("bb"))
        << written.size() << " bytes, the first line " << written.substr(0, written.find('\n', 5));
    // Neither run leaves a file of its own beside the output.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"first.csv", "out.csv", "second.csv"}));
}

TEST(ProcessFile, OutputThatIsAnotherRunsInputLeavesThatInputWhole) {
    TempDir dir;
    const std::string shared = dir.write("shared.csv", numbered_rows(3000));
    const std::string other_input = dir.write("other.csv", numbered_rows(5));

    // The long run is held at its first row while a second run writes its output onto that run's input.
    std::atomic<bool> cancel{false};
    RecordingSink sink;
    // The nested run's result starts as an error, so the assertion below fails if that run never
    // took place.
    Result<ProcessSummary> overwriting = unexpected(PipelineError::processing_cancelled());
    sink.on_event = [&](const ProcessProgress& progress) {
        if (progress.processed != 1) return;
        std::atomic<bool> no_cancel{false};
        RecordingSink other_sink;
        // Runs to the end inside the first run's first event, putting its output at shared.csv
        // while the first run is still reading that file.
        overwriting = process_file(request_for(other_input, shared), no_cancel, other_sink);
    };
    const auto reading = process_file(request_for(shared, dir.file("out.csv")), cancel, sink);
    ASSERT_TRUE(overwriting.has_value());
    ASSERT_TRUE(reading.has_value());
    EXPECT_EQ(reading->total_rows, 3000u);
    // The reading run still saw all 3000 of the original rows, although the file at its input path
    // was replaced during the run.
    EXPECT_EQ(read_bytes(dir.file("out.csv")), "mail\n" + hashed_rows(1, 3000));
    EXPECT_EQ(read_bytes(shared), "mail\n" + hashed_rows(1, 5)) << "the second run's output took the path";
}

TEST(ProcessFile, OutputThatIsNoRegularFileIsRefused) {
    TempDir dir;
    const std::string input = dir.write("in.csv", numbered_rows(3));
    const std::string fifo = dir.file("fifo.csv");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string device = dir.file("device.csv");
    fs::create_symlink("/dev/null", device);
    fs::create_directory(dir.file("folder.csv"));
    // A link to a device is judged by what it leads to, and an empty path fails like a missing
    // one.
    const std::pair<std::string, std::string> cases[] = {
        {fifo, "not a regular file (a pipe, a device or a socket)"},
        {device, "not a regular file (a pipe, a device or a socket)"},
        {dir.file("folder.csv"), "Is a directory (os error 21)"},
        {dir.file("in.csv/x.csv"), "Not a directory (os error 20)"},
        {"", "No such file or directory (os error 2)"},
    };
    std::atomic<bool> cancel{false};
    RecordingSink sink;
    for (const auto& [output, text] : cases) {
        const auto summary = process_file(request_for(input, output), cancel, sink);
        ASSERT_FALSE(summary.has_value()) << output;
        EXPECT_EQ(summary.error().kind, Kind::FileIo) << output;
        EXPECT_EQ(error_to_message(summary.error()), "Could not read or write the file: " + text) << output;
    }
    EXPECT_TRUE(sink.events.empty());
    // The pipe is still a pipe and the link still a link, so neither was replaced.
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
    EXPECT_TRUE(fs::is_symlink(device));
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"device.csv", "fifo.csv", "folder.csv", "in.csv"}));
}

TEST(ProcessFile, OutputFileName) {
    TempDir dir;
    const std::string input = dir.write("in.csv", numbered_rows(1));
    std::atomic<bool> cancel{false};
    RecordingSink sink;
    const auto named = process_file(request_for(input, dir.file("Résumé hashed.csv")), cancel, sink);
    ASSERT_TRUE(named.has_value());
    EXPECT_EQ(named->output_file_name, "Résumé hashed.csv");
    // A file name that is not UTF-8 is reported as output-hashed.csv, while the UTF-8 name above
    // comes back unchanged.
    const auto not_utf8 = process_file(request_for(input, dir.file("\xFF.csv")), cancel, sink);
    ASSERT_TRUE(not_utf8.has_value());
    EXPECT_EQ(not_utf8->output_file_name, "output-hashed.csv");
}

}  // namespace
}  // namespace corvane
