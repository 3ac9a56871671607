// The suggested output name works on the text alone, with the path syntax of the desktop platform the page
// was written for: both slashes separate, and a drive or share prefix is not a component.

#include "app/commands.hpp"

namespace corvane {

namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

bool is_drive(std::string_view text) {
    return text.size() >= 2 && text[1] == ':' &&
           ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

// Drops the first component of `text` (after any separators) and gives the rest.
std::string_view skip_component(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_separator(text[i])) ++i;
    while (i < text.size() && !is_separator(text[i])) ++i;
    return text.substr(i);
}

// The text after a leading prefix: "C:", "\\server\share", "\\?\C:", "\\?\UNC\server\share",
// "\\?\name" or "\\.\device".
std::string_view without_prefix(std::string_view text) {
    if (is_drive(text)) return text.substr(2);
    if (text.size() < 2 || !is_separator(text[0]) || !is_separator(text[1])) return text;
    std::string_view rest = text.substr(2);
    const bool verbatim_or_device =
        rest.size() >= 2 && (rest[0] == '?' || rest[0] == '.') && is_separator(rest[1]);
    if (!verbatim_or_device) return skip_component(skip_component(rest));
    rest = rest.substr(2);
    if (is_drive(rest)) return rest.substr(2);
    if (rest.size() >= 3 && rest.substr(0, 3) == "UNC" && (rest.size() == 3 || is_separator(rest[3]))) {
        return skip_component(skip_component(rest.substr(3)));
    }
    return skip_component(rest);
}

std::optional<std::string_view> last_file_name(std::string_view text) {
    std::string_view rest = without_prefix(text);
    std::optional<std::string_view> last;
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && is_separator(rest[i])) ++i;
        const std::size_t start = i;
        while (i < rest.size() && !is_separator(rest[i])) ++i;
        std::string_view component = rest.substr(start, i - start);
        if (!component.empty() && component != ".") last = component;
    }
    if (last && *last == "..") return std::nullopt;
    return last;
}

}  // namespace

std::string suggest_output_name(std::string_view input_file_name) {
    std::string_view stem = "output";
    if (auto name = last_file_name(input_file_name)) {
        const std::size_t dot = name->rfind('.');
        stem = (dot == std::string_view::npos || dot == 0) ? *name : name->substr(0, dot);
    }
    std::string answer(stem);
    answer += "-hashed.csv";
    return answer;
}

}  // namespace corvane
