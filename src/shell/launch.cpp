// Start-up: services in their order, the one job state, the command handler, the context built on a
// thread with a large stack while the main thread waits, then the window and the main loop.

#include <dirent.h>
#include <glib-unix.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "shell/window.hpp"

namespace corvane::shell {

namespace {

constexpr std::size_t kStartupStack = 8u << 20;

std::string resolve_executable() {
    char buffer[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return {};
    return std::string(buffer, static_cast<std::size_t>(length));
}

struct StartupJob {
    Expected<AppContext, std::string> context = unexpected(std::string("the context was not built"));
};

void* build_on_startup_thread(void* data) {
    static_cast<StartupJob*>(data)->context = build_context();
    return nullptr;
}

// This process's children that have not been reaped, running or not.
std::vector<pid_t> child_processes() {
    std::vector<pid_t> children;
    const pid_t self = getpid();
    DIR* proc = opendir("/proc");
    if (!proc) return children;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (name) state ppid ...": the name may hold anything, so the fields after it are counted from
        // the last parenthesis.
        std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) == 2 && parent == self)
            children.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
    return children;
}

// The web view's helper processes are this process's children and would outlive the exec: first WebKit
// gets a moment to end the ones of the view that is gone, then the rest are asked to end, and every one
// is reaped.
void end_child_processes() {
    constexpr gint64 kGraceUs = 500 * 1000;
    constexpr gint64 kTermUs = 2000 * 1000;
    gint64 start = g_get_monotonic_time();
    while (g_get_monotonic_time() - start < kGraceUs && !child_processes().empty()) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        g_usleep(20 * 1000);
    }
    std::vector<pid_t> children = child_processes();
    for (pid_t child : children) kill(child, SIGTERM);
    gint64 term_start = g_get_monotonic_time();
    for (pid_t child : children) {
        while (waitpid(child, nullptr, WNOHANG) == 0) {
            if (g_get_monotonic_time() - term_start >= kTermUs) {
                kill(child, SIGKILL);
                waitpid(child, nullptr, 0);
                break;
            }
            g_usleep(10 * 1000);
        }
    }
}

// Descriptors that libraries opened without close-on-exec would pass into the new program.
void close_inherited_descriptors() {
    if (close_range(3, ~0U, 0) == 0) return;
    long last = sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < (last > 0 ? last : 1024); ++fd) close(static_cast<int>(fd));
}

// Set by a signal to end; a restart under way then ends instead of starting the program again.
bool ending_by_signal = false;

// SIGTERM, SIGINT and SIGHUP end the program the way closing its window does, so that a run under way
// removes its temporary file first. GLib takes the signal at once and runs this on the main loop, so a
// signal that comes while the main thread is busy waits there rather than being lost.
gboolean on_end_signal(gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    ending_by_signal = true;
    if (shell.window) {
        gtk_widget_destroy(shell.window);
    } else if (gtk_main_level() > 0) {
        gtk_main_quit();  // the window is gone already; the way out is under way
    }
    return G_SOURCE_CONTINUE;
}

[[noreturn]] void leave(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}

[[noreturn]] void start_again(const std::string& executable, const std::string& invoked_as) {
    end_child_processes();
    // Ending the helpers runs the main loop, where a signal to end may have been taken.
    if (ending_by_signal) leave(0);
    std::fflush(stdout);
    std::fflush(stderr);
    close_inherited_descriptors();
    // The program comes back under the name it was started with; the file is the one resolved at start.
    const std::string& name = invoked_as.empty() ? executable : invoked_as;
    char* const argv[] = {const_cast<char*>(name.c_str()), nullptr};
    execv(executable.c_str(), argv);
    std::fprintf(stderr, "cannot start %s again: %s\n", executable.c_str(), std::strerror(errno));
    _exit(101);
}

}  // namespace

Expected<AppContext, std::string> build_context() {
    AppContext context;
    context.grant = main_window_grant();
    context.bridge_script = shell_resource("bridge.js");
    if (!context.bridge_script.get()) return unexpected(std::string("the embedded page script is missing"));
    if (serve_asset(kStartPage).status != 200) {
        return unexpected(std::string("the embedded front end has no index.html"));
    }
    if (context.bridge_script.view().find(kPageTokenSlot) == std::string_view::npos) {
        return unexpected(std::string("the embedded page script has no place for its page token"));
    }
    ResourceBytes icon = shell_resource("window-icon.png");
    if (!icon.get()) return unexpected(std::string("the embedded window icon is missing"));
    GInputStream* stream = g_memory_input_stream_new_from_bytes(icon.get());
    GError* error = nullptr;
    context.window_icon.reset(gdk_pixbuf_new_from_stream(stream, nullptr, &error));
    g_object_unref(stream);
    if (!context.window_icon) {
        std::string message = std::string("the window icon cannot be read: ") + error->message;
        g_error_free(error);
        return unexpected(message);
    }
    context.executable = resolve_executable();
    if (context.executable.empty()) {
        return unexpected(std::string("this program's own file cannot be found: ") + std::strerror(errno));
    }
    return context;
}

std::string launch_app(std::string_view invoked_as) {
    return launch_app_with({}, invoked_as);
}

std::string launch_app_with(const LaunchHooks& hooks, std::string_view invoked_as) {
#if !CORVANE_AUTOMATION
    // The released program offers no inspector, whatever the environment asks of WebKit; only the test
    // build keeps the variables, for WebDriver's automation port.
    remove_inspector_variables();
#endif
    auto shell = std::make_unique<Shell>();
    shell->services = {opener_service(), dialog_service(), updater_service(), process_service()};
    shell->job_state = std::make_shared<JobState>();
    shell->events = std::make_shared<EventChannel>();
    shell->runtime = std::make_unique<TaskRuntime>();
    shell->dispatch = dispatch_command;

    StartupJob job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kStartupStack);
    pthread_t thread;
    int failed = pthread_create(&thread, &attributes, build_on_startup_thread, &job);
    pthread_attr_destroy(&attributes);
    if (failed != 0) return std::string("unable to create thread with 8MiB stack: ") + std::strerror(failed);
    pthread_join(thread, nullptr);
    if (!job.context) {
        return job.context.error() + "\nthe generated application context failed during creation";
    }
    shell->context = std::move(*job.context);

    // The command line is not the application's: GTK does not get to read it either.
    if (!gtk_init_check(nullptr, nullptr)) return "error while running the application: cannot open display";
    for (const Service& service : shell->services) service.start(*shell);
    if (auto opened = open_main_window(*shell); !opened) {
        return "error while running the application: " + opened.error();
    }
    if (hooks.window_ready) hooks.window_ready(*shell, hooks.data);
    // From here the shell and its runtime live until the process ends, which waits for no run.
    Shell* running = shell.release();
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(signal_number, on_end_signal, running);
    gtk_main();

    // No half-written copy of the input's data outlives the process; the run itself is not waited for.
    discard_unfinished_outputs();
    if (running->restart && !ending_by_signal)
        start_again(running->context.executable, std::string(invoked_as));
    leave(0);
}

}  // namespace corvane::shell
