// Compound files opened from many threads at once, each time in a fresh process, so that the
// threads race for the first use of libgsf there.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "workbook/workbook.hpp"

namespace corvane {
namespace {

const std::string kCorpus = std::string(CORVANE_CORPUS_DIR) + "/";

struct Case {
    std::string path;
    std::string expected;  // the first sheet's name, or the whole failure text
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {kCorpus + "xls/SampleSS.xls", "First Sheet"},
        {kCorpus + "xls/testEXCEL_5.xls", "Feuil1"},
        {kCorpus + "encrypted/password.xls", "Xls error: Workbook is password protected"},
        {kCorpus + "encrypted/protected_passtika.xlsx", "Xlsx error: Workbook is password protected"},
        {kCorpus + "encrypted/encrypted.xlsb", "Xlsb error: Workbook is password protected"},
        {kCorpus + "encrypted/example_password.xlsx", "Xlsx error: Workbook is password protected"},
    };
    return all;
}

std::string outcome(const std::string& path) {
    auto workbook = open_workbook_file(path);
    if (!workbook) return workbook.error().text;
    const auto& names = (*workbook)->sheet_names();
    if (names.empty()) return "(no sheets)";
    auto range = read_sheet_range(**workbook, names.front());
    if (!range) return range.error().text;
    return names.front();
}

// Runs `threads` opens at once, started together; the number of wrong answers.
int race(int threads) {
    std::atomic<bool> go{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            const Case& c = cases()[static_cast<std::size_t>(t) % cases().size()];
            while (!go.load()) std::this_thread::yield();
            if (outcome(c.path) != c.expected) ++wrong;
        });
    }
    go = true;
    for (auto& th : pool) th.join();
    return wrong.load();
}

// First, so that no earlier test in this process has used libgsf before the children fork.
TEST(Ole2Threads, TwentyFirstUsesAtOnceInAHundredFreshProcesses) {
    constexpr int kRounds = 100;
    constexpr int kThreads = 20;
    int failed = 0;
    for (int round = 0; round < kRounds; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) _exit(race(kThreads) == 0 ? 0 : 1);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++failed;
            ADD_FAILURE() << "round " << round << ": "
                          << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                                  : "wrong answers");
        }
    }
    EXPECT_EQ(failed, 0);
}

TEST(Ole2Threads, EachFileGivesItsOwnAnswer) {
    for (const auto& c : cases()) EXPECT_EQ(outcome(c.path), c.expected) << c.path;
}

}  // namespace
}  // namespace corvane
