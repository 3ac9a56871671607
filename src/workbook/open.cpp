/*
 * Opens a workbook file by choosing a format reader from the file name's extension, after a plain
 * open() so that an unreadable path or a directory is reported as an Io error and not as a format
 * failure. When the extension is missing or not one of the known ones, the xls, xlsx, xlsb and ods
 * readers are tried in that order, and the first success is returned. When all of them fail, the
 * first error that carries the password-protected text is returned in place of a generic Damaged
 * error. Any failure that happens while the cancel flag is set is relabelled Cancelled.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "common/os_error.hpp"
#include "workbook/formats.hpp"
#include "workbook/workbook.hpp"

namespace corvane {

namespace {

std::string io_error(int code) {
    return "I/O error: " + os_error_text(code);
}

// A file that cannot be read at all is reported as such, not as an unknown format.
std::optional<std::string> check_readable(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return io_error(errno);
    struct stat st {};
    std::optional<std::string> problem;
    if (::fstat(fd, &st) != 0) {
        problem = io_error(errno);
    } else if (S_ISDIR(st.st_mode)) {
        problem = io_error(EISDIR);
    }
    ::close(fd);
    return problem;
}

WorkbookResult<std::unique_ptr<Workbook>> open_by_name(const std::string& path,
                                                       const std::atomic<bool>* cancel) {
    if (auto problem = check_readable(path))
        return unexpected(WorkbookError{WorkbookErrorKind::Io, *problem});

    const std::string name = std::filesystem::path(path).filename().string();
    // A name whose only dot is its first character, as in ".xls", has no extension and goes to the
    // trial loop. The comparisons below are case-sensitive, so "BOOK.XLS" is also tried reader by
    // reader.
    const std::size_t dot = name.rfind('.');
    const std::string_view ext =
        (dot == std::string::npos || dot == 0) ? std::string_view() : std::string_view(name).substr(dot + 1);
    if (ext == "xls") return wb::open_xls(path, cancel);
    if (ext == "xlsx" || ext == "xlsm") return wb::open_xlsx(path, cancel);
    if (ext == "xlsb") return wb::open_xlsb(path, cancel);
    if (ext == "ods") return wb::open_ods(path, cancel);

    // A reader that recognised a protected file has the better answer for it than "Cannot detect
    // file format", whichever way the name spells its extension.
    std::optional<WorkbookError> protected_file;
    for (auto* open : {&wb::open_xls, &wb::open_xlsx, &wb::open_xlsb, &wb::open_ods}) {
        auto workbook = open(path, cancel);
        if (workbook) return workbook;
        if (!protected_file && workbook.error().text.find(wb::kPasswordProtected) != std::string::npos) {
            protected_file = std::move(workbook.error());
        }
    }
    if (protected_file) return unexpected(std::move(*protected_file));
    return unexpected(WorkbookError{WorkbookErrorKind::Damaged, "Cannot detect file format"});
}

}  // namespace

WorkbookResult<std::unique_ptr<Workbook>> open_workbook_file(const std::string& path,
                                                             const std::atomic<bool>* cancel) {
    auto workbook = open_by_name(path, cancel);
    // The reader's own kind, such as Damaged from a stream cut short, is replaced, because any
    // failure while the flag is set is taken as the stop.
    if (!workbook && cancel && cancel->load()) workbook.error().kind = WorkbookErrorKind::Cancelled;
    return workbook;
}

}  // namespace corvane
