// Placeholder until the .xlsb reader lands; delete this file with its arrival.
#include "workbook/formats.hpp"

namespace corvane::wb {

WorkbookResult<std::unique_ptr<Workbook>> open_xlsb(const std::string&) {
    return unexpected(WorkbookError{"Xlsb error: not supported yet"});
}

}  // namespace corvane::wb
