// Fuzzes the .xlsx reader: open, then read every sheet and walk its rows.
#include <cstdint>

#include "fuzz_input_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    corvane::fuzz::read_workbook("xlsx", data, size);
    return 0;
}
