// The executable's entry point: everything happens in the shell's launch_app.

#include <cstdio>
#include <string>

#include "shell/shell.hpp"

namespace corvane {
namespace {

constexpr int kStartupFailure = 101;

// Gives the start-up failure's text; on a normal run the shell ends the process itself.
std::string app_main() {
    return shell::launch_app();
}

// The command line is ignored.
int entry_point() {
    std::string failure = app_main();
    std::fprintf(stderr, "%s\n", failure.c_str());
    return kStartupFailure;
}

}  // namespace
}  // namespace corvane

int main() {
    return corvane::entry_point();
}
