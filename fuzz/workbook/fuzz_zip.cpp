// Fuzzes the zip helper: open, probe names, and inflate every well-known entry under small limits.
#include <cstdint>

#include "fuzz_input_file.hpp"
#include "workbook/zip.hpp"

// ZipArchive::open takes a path, so the input is first written to a file; a failed write or an
// archive that does not open ends the run with nothing checked.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = corvane::fuzz::input_path("zip");
    if (!corvane::fuzz::write_input(path, data, size)) return 0;
    corvane::wb::ZipLimits limits;
    // 8 << 20 is 8388608 bytes; each streamed entry's total is checked against this cap below.
    limits.max_entry_size = 8 << 20;
    limits.ratio_floor = 1 << 20;
    auto zip = corvane::wb::ZipArchive::open(path, limits);
    if (!zip) return 0;
    for (const char* name :
         {"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/worksheets/sheet1.xml", "content.xml",
          "META-INF/manifest.xml", "a", "mimetype"}) {
        if (!(*zip)->has(name)) continue;
        std::size_t total = 0;
        auto r = (*zip)->stream(name, [&](std::string_view chunk) {
            total += chunk.size();
            return true;
        });
        // Only a stream that reports success is held to the cap; the chunks it delivered are
        // summed in total.
        if (r && total > limits.max_entry_size) __builtin_trap();  // the cap must hold
        (void)(*zip)->read(name);
    }
    return 0;
}
