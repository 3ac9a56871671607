#pragma once
// The text of a system error code as every message of this program shows it:
// "No such file or directory (os error 2)".

#include <string>
#include <system_error>

namespace corvane {

inline std::string os_error_text(int code) {
    std::string text = std::system_category().message(code);
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    text.append(" (os error ");
    text.append(std::to_string(code));
    text.push_back(')');
    return text;
}

}  // namespace corvane
