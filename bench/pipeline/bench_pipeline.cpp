// Runs one pipeline operation on one file and reports its wall time and the process's peak memory.
// One operation per invocation, so the peak belongs to that operation alone.
//
//   bench_pipeline inspect FILE [--sheet S]
//   bench_pipeline scan    FILE --column C [--format F] [--sheet S]
//   bench_pipeline preview FILE --column C [--format F] [--algorithm A] [--limit N] [--sheet S]
//   bench_pipeline process FILE --column C --out OUT [--format F] [--algorithm A] [--sheet S]
//                          [--remove-other-columns]
//
// Prints one line of key=value pairs: the operation, wall_seconds, peak_rss_kib and what the
// operation answered (counts), so a script can check that the work was done.

#include <sys/resource.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "pipeline/pipeline.hpp"

namespace {

using corvane::DataFormat;
using corvane::HashAlgorithm;

// Parsed command line; fields keep these defaults when their flag is absent, so a run without
// --format and --algorithm treats the column as e-mail and hashes with SHA-256, and the limit of 5
// matters only to preview.
struct Options {
    std::string operation;
    std::string file;
    std::string column;
    std::string out;
    std::optional<std::string> sheet;
    DataFormat format = DataFormat::email;
    HashAlgorithm algorithm = HashAlgorithm::sha256;
    std::uint64_t limit = 5;
    bool remove_other_columns = false;
};

// Prints the usage text and exits with status 2, which a calling script can tell apart from status
// 1, the status main returns when an operation reports a failure.
[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: bench_pipeline inspect|scan|preview|process FILE [--column C] [--out OUT]\n"
                 "       [--format email|phone|generic] [--algorithm sha256|md5] [--sheet S] [--limit N]\n"
                 "       [--remove-other-columns]\n");
    std::exit(2);
}

// The operation and FILE are always the first two arguments; flags follow in any order, every flag
// but --remove-other-columns consumes the next argument as its value, and a repeated flag keeps
// its last value. A missing value, an unknown flag or an unknown format or algorithm name ends in
// usage.
Options parse_options(int argc, char** argv) {
    if (argc < 3) usage();
    Options options;
    options.operation = argv[1];
    options.file = argv[2];
    for (int i = 3; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--remove-other-columns") {
            options.remove_other_columns = true;
            continue;
        }
        // A value flag in last place has nothing left to consume.
        if (i + 1 >= argc) usage();
        const std::string_view value = argv[++i];
        if (arg == "--column") {
            options.column = value;
        } else if (arg == "--out") {
            options.out = value;
        } else if (arg == "--sheet") {
            options.sheet = std::string(value);
        } else if (arg == "--format") {
            if (value == "email") {
                options.format = DataFormat::email;
            } else if (value == "phone") {
                options.format = DataFormat::phone;
            } else if (value == "generic") {
                options.format = DataFormat::generic;
            } else {
                usage();
            }
        } else if (arg == "--algorithm") {
            if (value == "sha256") {
                options.algorithm = HashAlgorithm::sha256;
            } else if (value == "md5") {
                options.algorithm = HashAlgorithm::md5;
            } else {
                usage();
            }
        } else if (arg == "--limit") {
            // from_chars must consume the whole text: "12x" stops at the x and "-3" fails for an
            // unsigned target, and both go to usage.
            auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), options.limit);
            if (ec != std::errc() || ptr != value.data() + value.size()) usage();
        } else {
            usage();
        }
    }
    // Every operation other than inspect reads one column, so it must be named; an unknown
    // operation passes these checks and is rejected later in main.
    const bool needs_column = options.operation != "inspect";
    if (needs_column && options.column.empty()) usage();
    if (options.operation == "process" && options.out.empty()) usage();
    return options;
}

// Counts the events, as the shell's sink would hand them on, without sending them anywhere.
class CountingSink final : public corvane::ProgressSink {
public:
    // Counts only events carrying the progress name but remembers the processed count from any
    // event, and always answers true.
    bool emit_event(std::string_view name, const corvane::ProcessProgress& progress) override {
        if (name == corvane::kProgressEvent) ++events;
        last_processed = progress.processed;
        return true;
    }
    std::uint64_t events = 0;
    std::uint64_t last_processed = 0;
};

// Peak resident set size of this process so far; main reads it after the operation, so it covers
// everything the operation allocated, even if already freed.
long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;  // KiB on Linux
}

template <class T>
bool report_failure(const corvane::Result<T>& result) {
    // A Result that tests true holds a value; otherwise its error is turned into text on stderr
    // and the caller returns 1 without printing the result line.
    if (result) return false;
    std::fprintf(stderr, "bench_pipeline: %s\n", corvane::error_to_message(result.error()).c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    char answer[512] = {};

    // The clock starts after parsing, so the wall time covers only the chosen operation and the
    // formatting of its answer.
    const auto start = std::chrono::steady_clock::now();
    if (options.operation == "inspect") {
        auto result = corvane::inspect_file(options.file, options.sheet);
        if (report_failure(result)) return 1;
        std::snprintf(answer, sizeof answer, "rows=%llu columns=%zu",
                      static_cast<unsigned long long>(result->row_count), result->columns.size());
    } else if (options.operation == "scan") {
        auto result = corvane::scan_file(options.file, options.column, options.format, options.sheet);
        if (report_failure(result)) return 1;
        std::snprintf(answer, sizeof answer, "hashed=%llu blank=%llu invalid=%llu",
                      static_cast<unsigned long long>(result->hashed),
                      static_cast<unsigned long long>(result->blank),
                      static_cast<unsigned long long>(result->invalid));
    } else if (options.operation == "preview") {
        auto result = corvane::preview_file(options.file, options.column, options.format, options.algorithm,
                                            options.sheet, options.limit);
        if (report_failure(result)) return 1;
        std::snprintf(answer, sizeof answer, "preview_rows=%zu", result->size());
    } else if (options.operation == "process") {
        corvane::ProcessRequest request;
        request.input_path = options.file;
        request.output_path = options.out;
        request.column = options.column;
        request.format = options.format;
        request.algorithm = options.algorithm;
        request.remove_other_columns = options.remove_other_columns;
        request.sheet = options.sheet;
        // Never set, so the run is never cancelled; it is passed as a const object, so the run can
        // only read it.
        const std::atomic<bool> cancel{false};
        CountingSink sink;
        auto result = corvane::process_file(request, cancel, sink);
        if (report_failure(result)) return 1;
        std::snprintf(
            answer, sizeof answer, "total_rows=%llu hashed=%llu blank=%llu invalid=%llu events=%llu",
            static_cast<unsigned long long>(result->total_rows),
            static_cast<unsigned long long>(result->hashed), static_cast<unsigned long long>(result->blank),
            static_cast<unsigned long long>(result->invalid), static_cast<unsigned long long>(sink.events));
    } else {
        usage();
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;

    // One line: the operation, wall seconds to the microsecond, peak RSS, then the counts the
    // operation answered.
    std::printf("operation=%s wall_seconds=%.6f peak_rss_kib=%ld %s\n", options.operation.c_str(),
                wall.count(), peak_rss_kib(), answer);
    return 0;
}
