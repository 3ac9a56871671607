#include "workbook/workbook.hpp"

namespace corvane {

// The format readers arrive one by one; until one accepts the file, nothing is detected.
WorkbookResult<std::unique_ptr<Workbook>> open_workbook_file(const std::string&) {
    return unexpected(WorkbookError{"Cannot detect file format"});
}

}  // namespace corvane
