#pragma once
// Shared pieces of the command-surface tests: temporary folders, calls made as the page makes them, and an
// application handle that records (and can hold back) the events of a run.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/runtime.hpp"

namespace corvane::testing {

namespace fs = std::filesystem;

inline constexpr auto kAnswerTimeout = std::chrono::seconds(60);

class TempDir {
public:
    TempDir() {
        std::random_device seed;
        path_ =
            fs::temp_directory_path() / ("corvane-app-" + std::to_string(seed()) + std::to_string(seed()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    std::string write(const std::string& name, const std::string& content) const {
        std::ofstream(path_ / name, std::ios::binary) << content;
        return file(name);
    }

private:
    fs::path path_;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A CSV file of `rows` data rows with a name and an e-mail column.
inline std::string write_contacts(const TempDir& dir, const std::string& name, std::size_t rows) {
    std::string content = "name,email\n";
    content.reserve(rows * 32 + 16);
    for (std::size_t i = 0; i < rows; ++i) {
        content += "n" + std::to_string(i) + ",User" + std::to_string(i) + "@Example.com\n";
    }
    return dir.write(name, content);
}

// The answer a call received: ok with its JSON result, or the JSON value it was rejected with.
struct Answer {
    bool ok = false;
    std::string json;
    int count = 0;  // how many times the responder was called
};

class AnswerBox {
public:
    void put(bool ok, std::string json) {
        std::lock_guard lock(mutex_);
        answer_.ok = ok;
        answer_.json = std::move(json);
        ++answer_.count;
        ready_.notify_all();
    }
    bool answered() {
        std::lock_guard lock(mutex_);
        return answer_.count > 0;
    }
    // Waits for the answer; a call that is never answered fails the test instead of hanging it.
    Answer wait() {
        std::unique_lock lock(mutex_);
        const bool got = ready_.wait_for(lock, kAnswerTimeout, [this] { return answer_.count > 0; });
        EXPECT_TRUE(got) << "the call was not answered";
        return answer_;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    Answer answer_;
};

// Records every event as "name payload"; `on_event`, when set, runs inside emit (on the pass's thread)
// with the payload before emit returns.
class RecordingApp final : public AppHandle {
public:
    bool emit(std::string_view name, std::string_view payload_json) override {
        std::function<void(std::string_view)> hook;
        {
            std::lock_guard lock(mutex_);
            events_.push_back(std::string(name) + " " + std::string(payload_json));
            hook = on_event;
        }
        if (hook) hook(payload_json);
        return true;
    }
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::function<void(std::string_view)> on_event;  // set before the run starts

private:
    std::mutex mutex_;
    std::vector<std::string> events_;
};

// A gate that the pass's thread waits at until the test opens it.
class Gate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kAnswerTimeout, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Counts arrivals; `reached(n)` waits until n have arrived.
class Arrivals {
public:
    void arrive() {
        std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    bool reached(int n, std::chrono::milliseconds timeout = std::chrono::milliseconds(60000)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return count_ >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

// A call as the shell builds it for the page, with the box its answer lands in.
inline std::pair<CommandCall, std::shared_ptr<AnswerBox>> make_call(const std::string& command,
                                                                    const std::string& arguments,
                                                                    ShellContext shell) {
    auto box = std::make_shared<AnswerBox>();
    CommandCall call{
        command, nlohmann::json::parse(arguments),
        CommandAnswer(make_responder([box](std::string json) { box->put(true, std::move(json)); },
                                     [box](std::string json) { box->put(false, std::move(json)); })),
        std::move(shell)};
    return {std::move(call), std::move(box)};
}

// The shell's side for in-process tests: one job state, one application handle, one runtime.
struct TestShell {
    std::shared_ptr<JobState> state = std::make_shared<JobState>();
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
    TaskRuntime runtime;

    ~TestShell() { runtime.wait_idle(); }

    ShellContext context() { return ShellContext{app, state, &runtime}; }

    // Calls `command` with `arguments` (JSON text as the page sends it). Gives the answer box, or null when
    // the dispatcher did not take the call.
    std::shared_ptr<AnswerBox> call(const std::string& command, const std::string& arguments) {
        auto [call, box] = make_call(command, arguments, context());
        if (!dispatch_command(call)) return nullptr;
        return box;
    }

    Answer call_and_wait(const std::string& command, const std::string& arguments) {
        auto box = call(command, arguments);
        EXPECT_NE(box, nullptr) << command << " was not taken";
        if (!box) return {};
        return box->wait();
    }
};

inline Answer ok(const std::string& json) {
    return Answer{true, json, 1};
}
inline Answer err(const std::string& message) {
    return Answer{false, json_string(message), 1};
}

inline bool operator==(const Answer& a, const Answer& b) {
    return a.ok == b.ok && a.json == b.json && a.count == b.count;
}
inline std::ostream& operator<<(std::ostream& out, const Answer& a) {
    return out << (a.ok ? "ok " : "err ") << a.json << " (answered " << a.count << "x)";
}

// JSON text of a run request in the page's form.
inline std::string request_json(const std::string& input, const std::string& output,
                                const std::string& column, bool remove_other_columns = false,
                                const std::string& format = "email",
                                const std::string& algorithm = "sha256") {
    nlohmann::ordered_json request = {
        {"input_path", input}, {"output_path", output},  {"column", column},
        {"format", format},    {"algorithm", algorithm}, {"remove_other_columns", remove_other_columns},
        {"sheet", nullptr}};
    return nlohmann::ordered_json{{"request", request}}.dump();
}

}  // namespace corvane::testing
