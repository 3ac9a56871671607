#include "workbook/formats.hpp"

namespace corvane::wb {

WorkbookResult<std::unique_ptr<Workbook>> open_ods(const std::string&) {
    return unexpected(WorkbookError{"Ods error: not supported yet"});
}

}  // namespace corvane::wb
