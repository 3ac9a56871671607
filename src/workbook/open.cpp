#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "workbook/formats.hpp"
#include "workbook/workbook.hpp"

namespace corvane {

namespace {

std::string io_error(int code) {
    std::string text = std::strerror(code);
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t')) {
        text.pop_back();
    }
    return "I/O error: " + text + " (os error " + std::to_string(code) + ")";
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

}  // namespace

WorkbookResult<std::unique_ptr<Workbook>> open_workbook_file(const std::string& path) {
    if (auto problem = check_readable(path)) return unexpected(WorkbookError{*problem});

    const std::string name = std::filesystem::path(path).filename().string();
    const std::size_t dot = name.rfind('.');
    const std::string_view ext =
        (dot == std::string::npos || dot == 0) ? std::string_view() : std::string_view(name).substr(dot + 1);
    if (ext == "xls") return wb::open_xls(path);
    if (ext == "xlsx" || ext == "xlsm") return wb::open_xlsx(path);
    if (ext == "xlsb") return wb::open_xlsb(path);
    if (ext == "ods") return wb::open_ods(path);

    for (auto* open : {&wb::open_xls, &wb::open_xlsx, &wb::open_xlsb, &wb::open_ods}) {
        auto workbook = open(path);
        if (workbook) return workbook;
    }
    return unexpected(WorkbookError{"Cannot detect file format"});
}

}  // namespace corvane
