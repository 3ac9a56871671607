// corvane-dispatch: plays the web-view shell's part without a window. Each line on standard input is one
// call {"id": <number>, "cmd": "<command>", "args": <JSON value>}; each answer and each event is one line on
// standard output, written and flushed the moment it exists. Calls reach the dispatcher in input order on
// this thread, as the window's calls reach it on the main thread.

#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "app/app.hpp"
#include "app/runtime.hpp"

namespace corvane {
namespace {

class LineOutput {
public:
    // One whole line per write, so that lines of answers and events never interleave. The line is
    // written piece by piece, never joined: an answer can be as large as the file it quotes.
    bool write_line(std::initializer_list<std::string_view> pieces) {
        std::lock_guard lock(mutex_);
        bool written = true;
        for (const std::string_view piece : pieces) {
            written = std::fwrite(piece.data(), 1, piece.size(), stdout) == piece.size() && written;
        }
        written = std::fputc('\n', stdout) != EOF && written;
        return std::fflush(stdout) == 0 && written;
    }

private:
    std::mutex mutex_;
};

bool write_answer_line(LineOutput& output, std::string_view id, std::string_view member,
                       std::string_view json) {
    return output.write_line({"{\"id\":", id, ",\"", member, "\":", json, "}"});
}

class LineResponder final : public Responder {
public:
    LineResponder(LineOutput& output, std::string id) : output_(output), id_(std::move(id)) {}
    void resolve(std::string json) override { write_answer_line(output_, id_, "ok", json); }
    void reject(std::string json) override { write_answer_line(output_, id_, "err", json); }

private:
    LineOutput& output_;
    std::string id_;  // the call's id as JSON text
};

class LineApp final : public AppHandle {
public:
    explicit LineApp(LineOutput& output) : output_(output) {}
    bool emit(std::string_view name, std::string_view payload_json) override {
        return output_.write_line({"{\"event\":", json_string(name), ",\"payload\":", payload_json, "}"});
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

// Deeper values are refused before they are built: the parsed tree costs far more than its text.
constexpr int kMaxNesting = 64;
// How much of the token that the JSON reader stopped at an answer echoes.
constexpr std::size_t kEchoedTokenBytes = 200;

struct TooDeep {};

constexpr std::string_view kTooLargeLine = "invalid call line: too large to read in the memory at hand";

// The reader's complaint with the token it quotes cut to kEchoedTokenBytes (on a character boundary).
std::string shortened_complaint(std::string_view what) {
    constexpr std::string_view kLastRead = "last read: '";
    const std::size_t open = what.find(kLastRead);
    if (open == std::string_view::npos) return std::string(what);
    const std::size_t begin = open + kLastRead.size();
    std::size_t end = what.rfind("'; expected ");
    if (end == std::string_view::npos || end < begin)
        end = what.ends_with('\'') ? what.size() - 1 : what.size();
    if (end - begin <= kEchoedTokenBytes) return std::string(what);
    std::size_t cut = begin + kEchoedTokenBytes;
    while (cut > begin && (static_cast<unsigned char>(what[cut]) & 0xC0) == 0x80) --cut;
    std::string text(what.substr(0, cut));
    text += "\u2026";
    text += what.substr(end);
    return text;
}

bool is_json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Past the string that starts at `at` (its opening quote).
std::size_t skip_string(std::string_view text, std::size_t at) {
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return text.size();
}

// Past the value that starts at `at`.
std::size_t skip_value(std::string_view text, std::size_t at) {
    if (at >= text.size()) return at;
    if (text[at] == '"') return skip_string(text, at);
    if (text[at] == '{' || text[at] == '[') {
        int depth = 0;
        for (std::size_t i = at; i < text.size();) {
            const char c = text[i];
            if (c == '"') {
                i = skip_string(text, i);
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            if ((c == '}' || c == ']') && --depth == 0) return i + 1;
            ++i;
        }
        return text.size();
    }
    std::size_t i = at;
    while (i < text.size() && !is_json_space(text[i]) && text[i] != ',' && text[i] != '}' && text[i] != ']')
        ++i;
    return i;
}

// The text of the id as the line wrote it: the value of the last top-level member named "id" (as
// the JSON reader keeps the last of repeated names) in a line that the reader has accepted as an
// object. Empty when it cannot be found.
std::string_view written_id(std::string_view line) {
    std::size_t i = 0;
    if (line.starts_with("\xEF\xBB\xBF")) i = 3;
    const auto skip_space = [&] {
        while (i < line.size() && is_json_space(line[i])) ++i;
    };
    skip_space();
    if (i >= line.size() || line[i] != '{') return {};
    ++i;
    std::string_view found;
    for (;;) {
        skip_space();
        if (i >= line.size() || line[i] != '"') return found;
        const std::size_t key_end = skip_string(line, i);
        const std::string_view key = line.substr(i, key_end - i);
        const bool is_id = key == "\"id\"" ||
                           (key.find('\\') != std::string_view::npos && nlohmann::json::parse(key) == "id");
        i = key_end;
        skip_space();
        if (i >= line.size() || line[i] != ':') return {};
        ++i;
        skip_space();
        const std::size_t value_end = skip_value(line, i);
        if (is_id) found = line.substr(i, value_end - i);
        i = value_end;
        skip_space();
        if (i >= line.size() || line[i] != ',') return found;
        ++i;
    }
}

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
        value =
            nlohmann::json::parse(line, [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
                const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                                   event == nlohmann::json::parse_event_t::array_start;
                if (opens && depth >= kMaxNesting) throw TooDeep{};
                return true;
            });
    } catch (const TooDeep&) {
        return fail("nested deeper than " + std::to_string(kMaxNesting) + " levels");
    } catch (const nlohmann::json::exception& error) {
        std::string_view what = error.what();
        // Drop the library's bracketed error code; the rest says where the text went wrong.
        if (auto close = what.find("] "); what.starts_with("[") && close != std::string_view::npos) {
            what.remove_prefix(close + 2);
        }
        return fail("not JSON (" + well_formed_utf8(shortened_complaint(what)) + ")");
    } catch (const std::bad_alloc&) {
        return unexpected(std::string(kTooLargeLine) + "; " + std::string(kLineForm));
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
    // The number text as written: a reader of the answers may hold ids that no double keeps apart.
    const std::string_view written = written_id(line);
    return CallLine{written.empty() ? id->dump() : std::string(written), command->get<std::string>(),
                    std::move(*arguments)};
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
        try {
            auto call_line = read_call_line(line);
            if (!call_line) {
                write_answer_line(output, "null", "err", json_string(call_line.error()));
                continue;
            }
            CommandCall call{std::move(call_line->command), std::move(call_line->arguments),
                             CommandAnswer(std::make_unique<LineResponder>(output, call_line->id)),
                             ShellContext{app, job_state, &runtime}};
            if (!dispatch_command(call))
                call.answer.reject_with_message(command_not_found_text(call.command));
        } catch (const std::bad_alloc&) {
            // Only a call without an answer handle yet gets here; the driver goes on with the next line.
            write_answer_line(output, "null", "err",
                              json_string(std::string(kTooLargeLine) + "; " + std::string(kLineForm)));
        }
    }
    runtime.wait_idle();
    return 0;
}

}  // namespace
}  // namespace corvane

int main() {
    return corvane::run_driver();
}
