// The headless driver as a script uses it: call lines into its standard input, answer and event lines out.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <optional>

#include "app/app.hpp"
#include "app/test_support.hpp"

namespace corvane {
namespace {

using testing::TempDir;

const std::string kDriver = CORVANE_BINARY_DIR "/corvane-dispatch";

// A sanitizer reserves far more address space than any limit a test could set.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The driver as a child process with both ends of its standard streams held by the test.
class Driver {
public:
    // `address_space` (bytes), when given, bounds the driver's memory as a small machine would.
    explicit Driver(const std::string& working_dir, std::optional<rlim_t> address_space = std::nullopt) {
        std::signal(SIGPIPE, SIG_IGN);
        int to_child[2], from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(to_child[0], STDIN_FILENO);
            dup2(from_child[1], STDOUT_FILENO);
            close(to_child[0]);
            close(to_child[1]);
            close(from_child[0]);
            close(from_child[1]);
            if (chdir(working_dir.c_str()) != 0) _exit(126);
            if (address_space) {
                const rlimit limit{*address_space, *address_space};
                if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(125);
            }
            execl(kDriver.c_str(), kDriver.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(to_child[0]);
        close(from_child[1]);
        input_ = to_child[1];
        output_ = from_child[0];
    }
    ~Driver() {
        close_input();
        if (output_ >= 0) close(output_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }

    void send(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void close_input() {
        if (input_ >= 0) close(input_);
        input_ = -1;
    }
    // The next output line; none at the end of the output or after a minute of silence.
    std::optional<std::string> read_line() {
        for (;;) {
            if (auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            pollfd ready{output_, POLLIN, 0};
            if (poll(&ready, 1, 60000) <= 0) return std::nullopt;
            char chunk[65536];
            const ssize_t got = read(output_, chunk, sizeof chunk);
            if (got <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }
    std::vector<std::string> read_rest() {
        std::vector<std::string> lines;
        while (auto line = read_line()) lines.push_back(*line);
        return lines;
    }
    int exit_code() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffer_;
};

TEST(DriverTest, AnswersEveryLineAndGoesOnAfterBadOnes) {
    TempDir dir;
    Driver driver(dir.path().string());
    const char* lines[] = {
        R"({"id":1,"cmd":"app_version","args":{}})",
        "",
        "  \t",
        R"({"id":2,"cmd":"Scan_Column","args":{}})",
        "not json",
        R"(["id",3])",
        R"({"id":"4","cmd":"app_version","args":{}})",
        R"({"id":5,"args":{}})",
        R"({"id":6,"cmd":7,"args":{}})",
        R"({"id":7,"cmd":"app_version"})",
        R"({"cmd":"app_version","args":{}})",
        R"({"id":8,"cmd":"suggest_output_name","args":{"inputfilename":"a.csv"}})",
        R"({"id":9,"cmd":"suggest_output_name","args":{"inputFileName":"list.2024.csv"}})",
        "{\"id\":10,\"cmd\":\"clear_session\",\"args\":{},\"extra\":true}\r",
    };
    for (const char* line : lines) driver.send(line);
    driver.close_input();
    const std::vector<std::string> out = driver.read_rest();
    EXPECT_EQ(driver.exit_code(), 0);

    ASSERT_EQ(out.size(), 12u);
    EXPECT_EQ(out[0], R"({"id":1,"ok":"0.1.2"})");
    EXPECT_EQ(out[1], R"({"id":2,"err":"Command Scan_Column not found"})");
    // Every malformed line is answered with id null and a message that names the problem.
    const char* problems[] = {"not JSON",       "not a JSON object",           "\\\"id\\\" is not a number",
                              "no \\\"cmd\\\"", "\\\"cmd\\\" is not a string", "no \\\"args\\\"",
                              "no \\\"id\\\""};
    for (std::size_t i = 0; i < std::size(problems); ++i) {
        const std::string& line = out[2 + i];
        EXPECT_TRUE(line.starts_with(R"({"id":null,"err":"invalid call line: )")) << line;
        EXPECT_NE(line.find(problems[i]), std::string::npos) << line << " lacks " << problems[i];
        EXPECT_TRUE(nlohmann::json::accept(line)) << line;
    }
    EXPECT_EQ(out[9], R"({"id":8,"err":"invalid args `inputFileName` for command `suggest_output_name`: )"
                      R"(command suggest_output_name missing required key inputFileName"})");
    EXPECT_EQ(out[10], R"({"id":9,"ok":"list.2024-hashed.csv"})");
    // A line ending in CR+LF and with members the driver does not know is read like any other.
    EXPECT_EQ(out[11], R"({"id":10,"ok":null})");
}

// The reader's complaint quotes the bytes it stopped at; broken UTF-8 there must not break the answer line.
TEST(DriverTest, BadLineAnswersStayValidUtf8) {
    TempDir dir;
    Driver driver(dir.path().string());
    const std::string bad_lines[] = {
        "{\"id\":1,\"cmd\":\"app_version\",\"args\":{\"x\":\"\xff\"}}",
        "{\"id\":2,\"cmd\":\"app_\xc3\",\"args\":{}}",
        "{\"id\":3,\"cmd\":\"app_version\",\"args\":{\"x\":\"\xe2\x82\"}}",
        "{\"id\":4,\"cmd\":\"caf\xc3\xa9\xff\",\"args\":{}}",
    };
    for (const auto& line : bad_lines) driver.send(line);
    driver.send(R"({"id":5,"cmd":"app_version","args":{}})");
    driver.close_input();
    const std::vector<std::string> out = driver.read_rest();
    EXPECT_EQ(driver.exit_code(), 0);

    ASSERT_EQ(out.size(), std::size(bad_lines) + 1);
    for (std::size_t i = 0; i < std::size(bad_lines); ++i) {
        // The JSON reader refuses ill-formed UTF-8, so a line it accepts is valid UTF-8 throughout.
        EXPECT_TRUE(nlohmann::json::accept(out[i])) << out[i];
        EXPECT_TRUE(out[i].starts_with(R"({"id":null,"err":"invalid call line: not JSON)")) << out[i];
    }
    // Well-formed text around the broken bytes is kept.
    EXPECT_NE(out[3].find("caf\xc3\xa9"), std::string::npos) << out[3];
    EXPECT_EQ(out.back(), R"({"id":5,"ok":"0.1.2"})");
}

TEST(DriverTest, RunsWithPathsRelativeToItsFolderAndWaitsForThemAtEndOfInput) {
    TempDir dir;
    dir.write("c.csv", "name,email\nAda, User0@Example.com \nBob,\n");
    Driver driver(dir.path().string());
    driver.send(R"({"id":1,"cmd":"inspect_spreadsheet","args":{"path":"c.csv","sheet":null}})");
    driver.send(
        R"({"id":2,"cmd":"run_process","args":{"request":{"input_path":"c.csv","output_path":"o.csv",)"
        R"("column":"email","format":"email","algorithm":"sha256","remove_other_columns":true,"sheet":null}}})");
    // End of input right after the run: the driver still waits for it.
    driver.close_input();
    const std::vector<std::string> out = driver.read_rest();
    EXPECT_EQ(driver.exit_code(), 0);
    EXPECT_EQ(out,
              (std::vector<std::string>{
                  R"({"id":1,"ok":{"path":"c.csv","file_name":"c.csv","kind":"csv","sheets":[],)"
                  R"("selected_sheet":null,"columns":["name","email"],"row_count":2,"delimiter":","}})",
                  R"({"event":"process-progress","payload":{"processed":1,"total":2}})",
                  R"({"event":"process-progress","payload":{"processed":2,"total":2}})",
                  R"({"id":2,"ok":{"total_rows":2,"hashed":1,"blank":1,"invalid":0,"output_path":"o.csv",)"
                  R"("output_file_name":"o.csv","cancelled":false}})",
              }));
    EXPECT_EQ(testing::read_file(dir.file("o.csv")),
              "email\n9551f6ff6935f400d1422e75827ee012baad045daa3b733e3369fef22b0c9b4e\n\"\"\n");
}

TEST(DriverTest, ScriptCanWaitForAnEventAndThenCancel) {
    TempDir dir;
    // Enough rows that the run's events overfill the pipe: the pass cannot end before the cancel is read.
    const std::string input = testing::write_contacts(dir, "big.csv", 1000000);
    Driver driver(dir.path().string());
    driver.send(
        R"({"id":1,"cmd":"run_process","args":{"request":{"input_path":"big.csv","output_path":"out.csv",)"
        R"("column":"email","format":"email","algorithm":"md5","remove_other_columns":false,"sheet":null}}})");
    EXPECT_EQ(driver.read_line(),
              R"({"event":"process-progress","payload":{"processed":1,"total":1000000}})");
    driver.send(R"({"id":2,"cmd":"cancel_process","args":{}})");
    driver.close_input();

    std::vector<std::string> answers;
    std::size_t events = 0;
    for (const std::string& line : driver.read_rest()) {
        if (line.starts_with(R"({"event":"process-progress",)")) {
            ++events;
        } else {
            answers.push_back(line);
        }
    }
    EXPECT_EQ(driver.exit_code(), 0);
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers, (std::vector<std::string>{R"({"id":1,"err":"Processing was cancelled."})",
                                                 R"({"id":2,"ok":null})"}));
    // A whole run would have sent 4001 events (row 1 and every 250th).
    EXPECT_LT(events + 1, 4001u);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.csv")));
}

TEST(DriverTest, CancelOnTheNextLineAlwaysCancels) {
    TempDir dir;
    // Long enough that the run cannot end in the moment between the two lines, even on a loaded machine.
    testing::write_contacts(dir, "rows.csv", 200000);
    for (int attempt = 0; attempt < 5; ++attempt) {
        Driver driver(dir.path().string());
        driver.send(
            R"({"id":1,"cmd":"run_process","args":{"request":{"input_path":"rows.csv","output_path":"out.csv",)"
            R"("column":"email","format":"email","algorithm":"md5","remove_other_columns":false,"sheet":null}}})");
        driver.send(R"({"id":2,"cmd":"cancel_process","args":{}})");
        driver.close_input();
        std::vector<std::string> answers;
        for (const std::string& line : driver.read_rest()) {
            if (!line.starts_with(R"({"event":)")) answers.push_back(line);
        }
        std::sort(answers.begin(), answers.end());
        ASSERT_EQ(answers, (std::vector<std::string>{R"({"id":1,"err":"Processing was cancelled."})",
                                                     R"({"id":2,"ok":null})"}))
            << "attempt " << attempt;
        ASSERT_FALSE(std::filesystem::exists(dir.file("out.csv")));
    }
}

// A file too large for the memory at hand: every command answers, and the driver goes on.
TEST(DriverTest, RunningOutOfMemoryIsAnAnswer) {
    if (kSanitized) GTEST_SKIP() << "the address space limit does not apply under a sanitizer";
    TempDir dir;
    {
        std::ofstream out(dir.file("huge.csv"), std::ios::binary);
        out << "email\n" << std::string(160u << 20, 'a') << "\n";
    }
    Driver driver(dir.path().string(), rlim_t{192} << 20);
    driver.send(R"({"id":1,"cmd":"app_version","args":{}})");
    driver.send(R"({"id":2,"cmd":"preview_hashes","args":{"path":"huge.csv","column":"email",)"
                R"("format":"email","algorithm":"sha256","sheet":null}})");
    driver.send(
        R"({"id":3,"cmd":"scan_column","args":{"path":"huge.csv","column":"email","format":"generic"}})");
    driver.send(
        R"({"id":4,"cmd":"run_process","args":{"request":{"input_path":"huge.csv","output_path":"out.csv",)"
        R"("column":"email","format":"email","algorithm":"md5","remove_other_columns":false,"sheet":null}}})");
    ASSERT_EQ(driver.read_line(), R"({"id":1,"ok":"0.1.2"})") << "the driver did not start within the limit";
    const std::string out_of_memory = json_string("There is not enough memory to complete this command.");
    EXPECT_EQ(driver.read_line(), R"({"id":2,"err":)" + out_of_memory + "}");
    EXPECT_EQ(driver.read_line(), R"({"id":3,"err":)" + out_of_memory + "}");
    // The run's pass ends by the exception on its own thread: the worker-failure answer.
    const std::optional<std::string> run = driver.read_line();
    ASSERT_TRUE(run.has_value());
    EXPECT_TRUE(run->starts_with(R"({"id":4,"err":"Processing worker failed: task )")) << *run;
    EXPECT_TRUE(run->ends_with(R"( panicked with message \"std::bad_alloc\""})")) << *run;
    driver.send(R"({"id":5,"cmd":"app_version","args":{}})");
    driver.close_input();
    EXPECT_EQ(driver.read_rest(), (std::vector<std::string>{R"({"id":5,"ok":"0.1.2"})"}));
    EXPECT_EQ(driver.exit_code(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.csv")));
}

// The driver's own standard output and a pipe as the run's output: refused, where writing would
// mix rows into the answers or wait for ever.
TEST(DriverTest, OutputsThatAreNoRegularFilesAreRefused) {
    TempDir dir;
    dir.write("c.csv", "email\na@b.org\n");
    ASSERT_EQ(::mkfifo(dir.file("fifo.csv").c_str(), 0600), 0);
    Driver driver(dir.path().string());
    const auto run_line = [](int id, const std::string& output) {
        return R"({"id":)" + std::to_string(id) +
               R"(,"cmd":"run_process","args":{"request":{"input_path":"c.csv","output_path":")" + output +
               R"(","column":"email","format":"email","algorithm":"md5","remove_other_columns":false}}})";
    };
    driver.send(run_line(1, "/dev/stdout"));
    driver.send(run_line(2, "fifo.csv"));
    driver.close_input();
    std::vector<std::string> out = driver.read_rest();
    EXPECT_EQ(driver.exit_code(), 0);
    std::sort(out.begin(), out.end());
    const std::string refused = std::string(R"(,"err":"Could not read or write the file: )") +
                                "not a regular file (a pipe, a device or a socket)\"}";
    EXPECT_EQ(out, (std::vector<std::string>{R"({"id":1)" + refused, R"({"id":2)" + refused}));
}

// The answer's id is the call's number text as written, so that no two calls share an answer's id.
TEST(DriverTest, IdsComeBackAsWritten) {
    TempDir dir;
    Driver driver(dir.path().string());
    const std::string ids[] = {
        "18446744073709551616",
        "123456789012345678901234567890",
        "1.50000000000000000001",
        "-0",
        "7E+2",
        "12",
        "0.1",
    };
    for (const auto& id : ids) driver.send(R"({"id": )" + id + R"( ,"cmd":"app_version","args":{}})");
    // The last of repeated ids counts, as the JSON reader keeps it; an escaped name is the same name, and
    // an id inside another member is no id of the call.
    driver.send(R"({"id":1,"args":{"id":5},"\u0069d":2.50,"cmd":"app_version"})");
    driver.close_input();
    std::vector<std::string> expected;
    for (const auto& id : ids) expected.push_back(R"({"id":)" + id + R"(,"ok":"0.1.2"})");
    expected.push_back(R"({"id":2.50,"ok":"0.1.2"})");
    EXPECT_EQ(driver.read_rest(), expected);
    EXPECT_EQ(driver.exit_code(), 0);
}

TEST(DriverTest, DeepNestingAndLongBadTokensAreCutShort) {
    TempDir dir;
    Driver driver(dir.path().string());
    const auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // With the line's own object, 63 arrays make 64 levels.
    driver.send(R"({"id":1,"cmd":"app_version","args":)" + nested(63) + "}");
    driver.send(R"({"id":2,"cmd":"app_version","args":)" + nested(64) + "}");
    // Far too deep to be built, and not even closed.
    driver.send(R"({"id":3,"cmd":"app_version","args":)" + std::string(5000000, '['));
    driver.send(R"({"id":4,"cmd":"app_version","args":")" + std::string(100000, 'a') + "\x01\"}");
    driver.close_input();
    const std::vector<std::string> out = driver.read_rest();
    EXPECT_EQ(driver.exit_code(), 0);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0], R"({"id":1,"ok":"0.1.2"})");
    const std::string too_deep =
        R"({"id":null,"err":"invalid call line: nested deeper than 64 levels; expected {\"id\": <number>, )"
        R"(\"cmd\": \"<command name>\", \"args\": <JSON value>}"})";
    EXPECT_EQ(out[1], too_deep);
    EXPECT_EQ(out[2], too_deep);
    EXPECT_TRUE(out[3].starts_with(R"({"id":null,"err":"invalid call line: not JSON (parse error)"))
        << out[3].substr(0, 200);
    EXPECT_LT(out[3].size(), 600u);
    EXPECT_NE(out[3].find("aaaa\xE2\x80\xA6'"), std::string::npos) << "the token is cut and marked";
    EXPECT_TRUE(nlohmann::json::accept(out[3])) << out[3];
}

}  // namespace
}  // namespace corvane
