// Cost of the per-value work of a run (normalise an e-mail address, hash it, format the digest, into the
// caller's reused buffers as the pipeline does) next to the bare SHA-256 of the same bytes. Aim: the ratio of
// the two is at most 1.5. Repetitions are interleaved and the fastest one counts, so that a busy machine
// disturbs the ratio less; the program prints the ratio after the table.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "normalize/digest.hpp"
#include "normalize/normalize.hpp"

namespace {

// 25 bytes, with capitals and a stray space as they come from a contact list.
constexpr std::string_view kEmail = "John.Smith @Example.co.uk";
static_assert(kEmail.size() == 25);

double fastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

// What a run does per row: the record and the digest string are the caller's, reused from row to row.
void NormaliseAndHash(benchmark::State& state) {
    corvane::NormalizedValue value;
    std::string digest;
    for (auto _ : state) {
        corvane::normalize_value_into(kEmail, corvane::DataFormat::email, value);
        corvane::hash_value_into(value.normalized_text, corvane::HashAlgorithm::sha256, digest);
        benchmark::DoNotOptimize(digest.data());
        benchmark::ClobberMemory();
    }
}

// The same through the functions that return fresh strings: two allocations more per value.
void NormaliseAndHashAllocating(benchmark::State& state) {
    for (auto _ : state) {
        const corvane::NormalizedValue value = corvane::normalize_value(kEmail, corvane::DataFormat::email);
        std::string digest = corvane::hash_value(value.normalized_text, corvane::HashAlgorithm::sha256);
        benchmark::DoNotOptimize(digest);
    }
}

// The e-mail rule alone, into a reused record.
void NormaliseEmail(benchmark::State& state) {
    corvane::NormalizedValue value;
    for (auto _ : state) {
        corvane::normalize_value_into(kEmail, corvane::DataFormat::email, value);
        benchmark::DoNotOptimize(value.normalized_text.data());
        benchmark::ClobberMemory();
    }
}

void BareSha256(benchmark::State& state) {
    unsigned char digest[corvane::kMaxDigestSize];
    for (auto _ : state) {
        benchmark::DoNotOptimize(kEmail.data());
        benchmark::DoNotOptimize(corvane::compute_digest(kEmail, corvane::HashAlgorithm::sha256, digest));
        benchmark::ClobberMemory();
    }
}

// Addresses of 13 to 44 bytes, so that every remainder after whole eight-byte words occurs, as in a real
// column; one in four has a stray space in the middle.
const std::vector<std::string>& mixed_emails() {
    static const std::vector<std::string> emails = [] {
        std::vector<std::string> out;
        const std::string_view local = "Firstname.Lastname.Middle";
        const std::string_view domains[] = {"Example.com", "Mail.Example.co.uk", "EXAMPLE.org"};
        for (std::size_t i = 0; i < 64; ++i) {
            std::string email(local.substr(0, 1 + i % 16));
            if (i % 4 == 1) email += ' ';
            email += '@';
            email += domains[i % 3];
            out.push_back(email);
        }
        return out;
    }();
    return emails;
}

void NormaliseEmailMixed(benchmark::State& state) {
    const std::vector<std::string>& emails = mixed_emails();
    corvane::NormalizedValue value;
    std::size_t i = 0;
    for (auto _ : state) {
        corvane::normalize_value_into(emails[i++ % emails.size()], corvane::DataFormat::email, value);
        benchmark::DoNotOptimize(value.normalized_text.data());
        benchmark::ClobberMemory();
    }
}

// For comparison: a value that goes through the Unicode tables, and a phone number.
void NormaliseGreekEmail(benchmark::State& state) {
    for (auto _ : state) {
        corvane::NormalizedValue value =
            corvane::normalize_value(" ΟΔΟΣ.Σοφίας@Παράδειγμα.GR", corvane::DataFormat::email);
        benchmark::DoNotOptimize(value);
    }
}

void NormalisePhone(benchmark::State& state) {
    for (auto _ : state) {
        corvane::NormalizedValue value =
            corvane::normalize_value("+44 (20) 7946-0958", corvane::DataFormat::phone);
        benchmark::DoNotOptimize(value);
    }
}

void register_all() {
    for (auto* b : {benchmark::RegisterBenchmark("NormaliseAndHash", NormaliseAndHash),
                    benchmark::RegisterBenchmark("BareSha256", BareSha256),
                    benchmark::RegisterBenchmark("NormaliseAndHashAllocating", NormaliseAndHashAllocating),
                    benchmark::RegisterBenchmark("NormaliseEmail", NormaliseEmail),
                    benchmark::RegisterBenchmark("NormaliseEmailMixed", NormaliseEmailMixed),
                    benchmark::RegisterBenchmark("NormaliseGreekEmail", NormaliseGreekEmail),
                    benchmark::RegisterBenchmark("NormalisePhone", NormalisePhone)}) {
        b->Repetitions(30)->MinTime(0.03)->ComputeStatistics("min", fastest)->ReportAggregatesOnly(true);
    }
}

// Keeps the fastest repetition of each benchmark so that main can print the ratio of the first two.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min") {
                fastest_[run.run_name.function_name] = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void print_ratio() const {
        const auto full = fastest_.find("NormaliseAndHash");
        const auto bare = fastest_.find("BareSha256");
        if (full == fastest_.end() || bare == fastest_.end() || bare->second <= 0) return;
        std::printf(
            "ratio NormaliseAndHash / BareSha256 (fastest repetitions, CPU time) = %.3f (aim: at most 1.5)\n",
            full->second / bare->second);
    }

private:
    std::map<std::string, double> fastest_;
};

}  // namespace

int main(int argc, char** argv) {
    // Interleaving by default; flags on the command line come later and win.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    register_all();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio();
    benchmark::Shutdown();
    return 0;
}
