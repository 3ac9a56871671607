// The CSV reader on arbitrary bytes. The first byte picks the delimiter and the read size; the rest
// is the file. Checks: reading ends, every record is valid UTF-8, reading byte by byte gives the same
// records, the counting pass agrees with the reading, and every record written by our writer reads back
// unchanged. Seeds: the corpus's CSV files and small texts, each behind one selector byte.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/utf8.hpp"
#include "fuzz_check.hpp"
#include "pipeline/csv.hpp"

namespace {

using corvane::CsvReader;

std::vector<std::vector<std::string>> read_records(std::string_view data, char delimiter, std::size_t chunk,
                                                   std::uint64_t* failed) {
    CsvReader reader =
        corvane::new_csv_reader(std::make_unique<corvane::MemorySource>(data, chunk), delimiter);
    std::vector<std::vector<std::string>> records;
    for (;;) {
        const auto next = reader.next_csv_record();
        if (next == CsvReader::Next::End) break;
        if (next == CsvReader::Next::Failed) {
            ++*failed;
            continue;
        }
        fuzz_check(!reader.fields().empty());
        auto& record = records.emplace_back();
        for (const auto field : reader.fields()) {
            fuzz_check(corvane::utf8::is_valid(field));
            record.emplace_back(field);
        }
    }
    fuzz_check(reader.next_csv_record() == CsvReader::Next::End);
    return records;
}

int scratch_file() {
    static const int fd = memfd_create("fuzz_csv", 0);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return 0;
    constexpr char kDelimiters[3] = {',', ';', '\t'};
    const char delimiter = kDelimiters[bytes[0] % 3];
    const std::size_t chunk = bytes[0] < 96 ? 1 + bytes[0] % 16 : CsvReader::kBufferSize;
    const std::string_view data(reinterpret_cast<const char*>(bytes) + 1, size - 1);

    std::uint64_t failed = 0;
    const auto records = read_records(data, delimiter, chunk, &failed);

    // Reads of one byte keep every record unfinished when it is first scanned, so that the reader's
    // general path reads it; whole buffers take the one-pass path wherever a record is plain. Both
    // must give the same records. (Large seeds are spared: a byte at a time is slow.)
    if (data.size() <= 65536) {
        std::uint64_t failed_bytewise = 0;
        fuzz_check(read_records(data, delimiter, 1, &failed_bytewise) == records);
        fuzz_check(failed_bytewise == failed);
    }

    // Counting after the header agrees with reading after it.
    {
        CsvReader reader =
            corvane::new_csv_reader(std::make_unique<corvane::MemorySource>(data, chunk), delimiter);
        (void)reader.read_csv_headers();
        const std::uint64_t outcomes = records.size() + failed;
        fuzz_check(reader.count_csv_records() == (outcomes > 0 ? outcomes - 1 : 0));
    }

    // Writing the records and reading them back gives the same fields.
    const int fd = scratch_file();
    if (fd < 0) return 0;
    fuzz_check(ftruncate(fd, 0) == 0);
    fuzz_check(lseek(fd, 0, SEEK_SET) == 0);
    {
        corvane::CsvWriter writer = corvane::new_csv_writer(corvane::FileDescriptor(dup(fd)));
        const std::string_view leading = "h";
        fuzz_check(writer.write_csv_record(corvane::RowTexts(&leading, 1)).has_value());
        for (const auto& record : records) {
            const std::vector<std::string_view> views(record.begin(), record.end());
            fuzz_check(writer.write_csv_record(views).has_value());
        }
        fuzz_check(writer.flush_csv_writer().has_value());
    }
    const off_t length = lseek(fd, 0, SEEK_END);
    std::string written(static_cast<std::size_t>(length), '\0');
    fuzz_check(pread(fd, written.data(), written.size(), 0) == length);
    std::uint64_t failed_again = 0;
    auto again = read_records(written, ',', chunk, &failed_again);
    fuzz_check(failed_again == 0);
    fuzz_check(!again.empty() && again.front() == std::vector<std::string>{"h"});
    again.erase(again.begin());
    fuzz_check(again == records);
    return 0;
}
