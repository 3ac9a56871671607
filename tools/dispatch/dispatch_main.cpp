// corvane-dispatch: plays the web-view shell's part without a window. Each line on standard input is one
// call {"id": <number>, "cmd": "<command>", "args": <JSON value>}; each answer and each event is one line on
// standard output, written and flushed the moment it exists. Calls reach the dispatcher in input order on
// this thread, as the window's calls reach it on the main thread.

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "app/app.hpp"

namespace corvane {
namespace {

class LineOutput {
public:
    // One whole line per write, so that lines of answers and events never interleave.
    bool write_line(std::string line) {
        line += '\n';
        std::lock_guard lock(mutex_);
        const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
        return std::fflush(stdout) == 0 && written;
    }

private:
    std::mutex mutex_;
};

std::string answer_line(const std::string& id, std::string_view member, std::string_view json) {
    std::string line = "{\"id\":";
    line += id;
    line += ",\"";
    line += member;
    line += "\":";
    line += json;
    line += '}';
    return line;
}

class LineResponder final : public Responder {
public:
    LineResponder(LineOutput& output, std::string id) : output_(output), id_(std::move(id)) {}
    void resolve(std::string json) override { output_.write_line(answer_line(id_, "ok", json)); }
    void reject(std::string json) override { output_.write_line(answer_line(id_, "err", json)); }

private:
    LineOutput& output_;
    std::string id_;  // the call's id as JSON text
};

class LineApp final : public AppHandle {
public:
    explicit LineApp(LineOutput& output) : output_(output) {}
    bool emit(std::string_view name, std::string_view payload_json) override {
        std::string line = "{\"event\":";
        append_json_string(line, name);
        line += ",\"payload\":";
        line += payload_json;
        line += '}';
        return output_.write_line(std::move(line));
    }

private:
    LineOutput& output_;
};

struct CallLine {
    std::string id;  // JSON text of the id
    std::string command;
    nlohmann::json arguments;
};

// The JSON reader's complaint quotes the raw bytes it stopped at; every output line must stay UTF-8, so
// bytes outside a well-formed sequence become U+FFFD.
std::string well_formed_utf8(std::string_view text) {
    const std::string quoted =
        nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return nlohmann::json::parse(quoted).get<std::string>();
}

constexpr std::string_view kLineForm =
    R"(expected {"id": <number>, "cmd": "<command name>", "args": <JSON value>})";

Expected<CallLine, std::string> read_call_line(const std::string& line) {
    auto fail = [](std::string_view why) {
        std::string text = "invalid call line: ";
        text += why;
        text += "; ";
        text += kLineForm;
        return unexpected(std::move(text));
    };
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(line);
    } catch (const nlohmann::json::exception& error) {
        std::string_view what = error.what();
        // Drop the library's bracketed error code; the rest says where the text went wrong.
        if (auto close = what.find("] "); what.starts_with("[") && close != std::string_view::npos) {
            what.remove_prefix(close + 2);
        }
        return fail("not JSON (" + well_formed_utf8(what) + ")");
    }
    if (!value.is_object()) return fail("not a JSON object");
    const auto id = value.find("id");
    if (id == value.end()) return fail("no \"id\"");
    if (!id->is_number()) return fail("\"id\" is not a number");
    const auto command = value.find("cmd");
    if (command == value.end()) return fail("no \"cmd\"");
    if (!command->is_string()) return fail("\"cmd\" is not a string");
    const auto arguments = value.find("args");
    if (arguments == value.end()) return fail("no \"args\"");
    return CallLine{id->dump(), command->get<std::string>(), std::move(*arguments)};
}

bool is_blank(const std::string& line) {
    return line.find_first_not_of(" \t\r\n") == std::string::npos;
}

int run_driver() {
    // A reader that goes away must not end the driver in the middle of a run.
    std::signal(SIGPIPE, SIG_IGN);
    std::ios::sync_with_stdio(false);

    LineOutput output;
    auto app = std::make_shared<LineApp>(output);
    auto job_state = std::make_shared<JobState>();
    TaskRuntime runtime;

    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (is_blank(line)) continue;
        auto call_line = read_call_line(line);
        if (!call_line) {
            output.write_line(answer_line("null", "err", json_string(call_line.error())));
            continue;
        }
        CommandCall call{std::move(call_line->command), std::move(call_line->arguments),
                         CommandAnswer(std::make_unique<LineResponder>(output, call_line->id)),
                         ShellContext{app, job_state, &runtime}};
        if (!dispatch_command(call)) call.answer.reject_with_message(command_not_found_text(call.command));
    }
    runtime.wait_idle();
    return 0;
}

}  // namespace
}  // namespace corvane

int main() {
    return corvane::run_driver();
}
