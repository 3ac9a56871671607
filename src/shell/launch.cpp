// Start-up: services in their order, the one job state, the command handler, the context built on a
// thread with a large stack while the main thread waits, then the window and the main loop.

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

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

}  // namespace

Expected<AppContext, std::string> build_context() {
    AppContext context;
    context.grant = main_window_grant();
    context.bridge_script = shell_resource("bridge.js");
    if (!context.bridge_script.get()) return unexpected(std::string("the embedded page script is missing"));
    if (serve_asset(kStartPage).status != 200) {
        return unexpected(std::string("the embedded front end has no index.html"));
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

std::string launch_app() {
    return launch_app_with({});
}

std::string launch_app_with(const LaunchHooks& hooks) {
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
    gtk_main();

    std::fflush(stdout);
    std::fflush(stderr);
    if (running->restart) {
        const char* path = running->context.executable.c_str();
        char* const argv[] = {const_cast<char*>(path), nullptr};
        execv(path, argv);
        std::fprintf(stderr, "cannot start %s again: %s\n", path, std::strerror(errno));
        _exit(101);
    }
    _exit(0);
}

}  // namespace corvane::shell
