// The .xls reader on arbitrary bytes: input that starts with the OLE2 signature is a whole file;
// anything else is the workbook stream itself, so that mutations reach the BIFF records directly.
// Seeds: the corpus's .xls files and their workbook streams. libgsf's own leak on damaged
// directories is suppressed with libgsf.supp (see there).

#include <cstdint>
#include <string>

#include "fuzz_biff_checks.hpp"
#include "workbook/biff.hpp"
#include "workbook/ole2.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    corvane::fuzzing::check_workbook(in.substr(0, 8) == corvane::wb::kOle2Signature
                                         ? corvane::wb::open_xls_memory(in)
                                         : corvane::wb::open_xls_stream(std::string(in)),
                                     "Xls error: ");
    return 0;
}
