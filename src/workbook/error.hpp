#pragma once
// How a workbook reader fails: a kind, which the layers above branch on, and a text for the user, which
// each layer may put its context in front of. The pipeline makes the user's message from both.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/os_error.hpp"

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

// The system's failure `code` (an errno), in the text every reader shows for it: "I/O error: " and
// the system's own text.
inline WorkbookError io_failure(int code) {
    return {WorkbookErrorKind::Io, "I/O error: " + os_error_text(code)};
}

// A reader's failures under its prefix ("Xlsx error: "): its own, from a detail and a kind (Damaged unless
// said), and a lower layer's, whose kind it keeps.
struct ReaderFailure {
    std::string_view prefix;

    WorkbookError operator()(std::string_view detail,
                             WorkbookErrorKind kind = WorkbookErrorKind::Damaged) const {
        std::string text(prefix);
        text.append(detail);
        return {kind, std::move(text)};
    }
    WorkbookError operator()(WorkbookError below) const { return std::move(below).within(prefix); }
};

// A failure past one of the readers' limits, its text as given.
inline WorkbookError limit_failure(std::string text) {
    return {WorkbookErrorKind::Limit, std::move(text)};
}

}  // namespace corvane
