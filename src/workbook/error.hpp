#pragma once
// How a workbook reader fails: a kind, which the layers above branch on, and a text for the user, which
// each layer may put its context in front of. The pipeline makes the user's message from both.

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

enum class WorkbookErrorKind : std::uint8_t {
    Damaged,    // not a well-formed file of its format (also an unknown format)
    Io,         // the system could not read the file; the text carries the system's own
    Limit,      // the file is past one of the readers' size limits
    Encrypted,  // password protection or encryption
    Cancelled,  // the caller's cancel flag stopped the loading
};

struct WorkbookError {
    WorkbookErrorKind kind = WorkbookErrorKind::Damaged;
    std::string text;

    bool cancelled() const { return kind == WorkbookErrorKind::Cancelled; }
    // The same failure with `context` in front of its text.
    WorkbookError within(std::string_view context) && {
        text.insert(0, context);
        return std::move(*this);
    }
};

}  // namespace corvane
