// The application's own start-up and window, watched from inside.
//   bench_shell_app paint|idle
//   bench_shell_app run INPUT OUTPUT     a run through the page's bridge; prints the run's time as the
//                                        page saw it, the largest gap between main-loop ticks while it
//                                        ran, and the events the page received

#include <nlohmann/json.hpp>

#include "probe.hpp"
#include "shell/window.hpp"

namespace {

// State shared by the timer, the run start and the completion callback: the request text, the last
// tick and the largest gap in microseconds, and whether a run is going on.
struct RunBench {
    std::string request;
    gint64 last_tick_us = 0;
    gint64 largest_gap_us = 0;
    bool running = false;
};
RunBench bench;

// Scheduled about every millisecond; a gap counts only while running and once a previous tick
// exists, so the first tick sets the base.
gboolean tick(gpointer) {
    gint64 now = g_get_monotonic_time();
    if (bench.running && bench.last_tick_us)
        bench.largest_gap_us = std::max(bench.largest_gap_us, now - bench.last_tick_us);
    bench.last_tick_us = now;
    return G_SOURCE_CONTINUE;
}

void on_run_done(GObject* view, GAsyncResult* result, gpointer) {
    bench.running = false;
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    // The page's JSON text is embedded as it is; a failed call prints null and then the error.
    char* text = value ? jsc_value_to_string(value) : nullptr;
    std::printf("{\"largest_gap_ms\":%.2f,\"page\":%s}\n", bench.largest_gap_us / 1000.0,
                text ? text : "null");
    if (error) std::printf("error: %s\n", error->message);
    std::fflush(stdout);
    // _Exit ends the process at once with status 0, skipping destructors and the shell's shutdown,
    // so stdout is flushed first.
    std::_Exit(0);
}

// The body runs as an async function: it listens for progress events, times the invoke from the
// page, waits 100 ms for late events and returns one JSON string.
void start_run(WebKitWebView* view) {
    const char* body =
        "let events = 0;"
        "await window.corvane.listen('process-progress', () => { events += 1; });"
        "const started = performance.now();"
        "const summary = await window.corvane.invoke('run_process', request);"
        "const run_ms = performance.now() - started;"
        "await new Promise((r) => setTimeout(r, 100));"
        "return JSON.stringify({summary, events, run_ms});";
    // The request travels as a JSON text; the page parses it into the call's argument object.
    std::string source = "const request = JSON.parse(" + nlohmann::json(bench.request).dump() + ");" + body;
    // The timer starts with the run, so the gap measures main-loop stalls while it runs.
    g_timeout_add(1, tick, nullptr);
    bench.running = true;
    webkit_web_view_call_async_javascript_function(view, source.c_str(), -1, nullptr, nullptr, nullptr,
                                                   nullptr, on_run_done, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    // Static so the captureless lambdas below can read it.
    static std::string mode = argv[1];
    if (mode == "run") {
        if (argc < 4) return 2;
        // Builds {"request": {...}} as text; start_run embeds it as a JSON string literal, so the
        // page gets back this object.
        bench.request = nlohmann::json{{"request",
                                        {{"input_path", argv[2]},
                                         {"output_path", argv[3]},
                                         {"column", "email"},
                                         {"format", "email"},
                                         {"algorithm", "sha256"},
                                         {"remove_other_columns", false},
                                         {"sheet", nullptr}}}}
                            .dump();
    }
    corvane::shell::LaunchHooks hooks;
    hooks.window_ready = [](corvane::shell::Shell& shell, void*) {
        // Other modes go to the watcher; a run waits until the page has loaded before calling the
        // bridge.
        if (mode != "run") return corvane::bench::watch(shell.view, mode.c_str());
        g_signal_connect(shell.view, "load-changed",
                         G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
                             if (event == WEBKIT_LOAD_FINISHED) start_run(view);
                         }),
                         nullptr);
    };
    // Printed with status 101 when launch returns; a run normally ends earlier, in on_run_done.
    std::string failure = corvane::shell::launch_app_with(hooks);
    std::fprintf(stderr, "%s\n", failure.c_str());
    return 101;
}
