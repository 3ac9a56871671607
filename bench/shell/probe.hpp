#pragma once
// What the window benchmarks watch in a view, the same way for our window and the bare one: the first
// frame painted after the page has loaded and rendered, and the process tree's idle moment.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace corvane::bench {

// The page has rendered two animation frames: the next frame the window paints shows it.
inline void on_rendered(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(view));
    g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer) {
                         std::printf("painted\n");
                         std::fflush(stdout);
                         std::_Exit(0);
                     }),
                     nullptr);
    gtk_widget_queue_draw(GTK_WIDGET(view));
}

inline void on_idle_ready() {
    std::printf("ready\n");
    std::fflush(stdout);
}

// "paint": print "painted" at the first paint and exit; "idle": print "ready" 3 s after the load and stay.
inline void watch(WebKitWebView* view, const char* mode) {
    static const char* watched_mode = mode;
    g_signal_connect(
        view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
            if (event != WEBKIT_LOAD_FINISHED) return;
            if (std::strcmp(watched_mode, "paint") == 0) {
                const char* body =
                    "return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));";
                webkit_web_view_call_async_javascript_function(v, body, -1, nullptr, nullptr, nullptr,
                                                               nullptr, on_rendered, nullptr);
            } else if (std::strcmp(watched_mode, "idle") == 0) {
                g_timeout_add_seconds(
                    3,
                    +[](gpointer) -> gboolean {
                        on_idle_ready();
                        return G_SOURCE_REMOVE;
                    },
                    nullptr);
            }
        }),
        nullptr);
}

}  // namespace corvane::bench
