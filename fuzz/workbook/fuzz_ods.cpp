// Fuzzes the .ods reader: open, then read every sheet and walk its rows.
#include <cstdint>

#include "fuzz_input_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    corvane::fuzz::read_workbook("ods", data, size);
    return 0;
}
