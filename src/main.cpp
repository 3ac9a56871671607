// The executable's entry point: everything happens in the shell's launch_app.

#include <cstdio>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace corvane {
namespace {

constexpr int kStartupFailure = 101;

// Gives the start-up failure's text; on a normal run the shell ends the process itself.
std::string app_main(std::string_view invoked_as) {
    return shell::launch_app(invoked_as);
}

// The command line is ignored, but for the name the program was started under, which a restart keeps.
int entry_point(std::string_view invoked_as) {
    std::string failure = app_main(invoked_as);
    std::fprintf(stderr, "%s\n", failure.c_str());
    return kStartupFailure;
}

}  // namespace
}  // namespace corvane

int main(int argc, char** argv) {
    return corvane::entry_point(argc > 0 && argv[0] ? argv[0] : "");
}
