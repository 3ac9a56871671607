// The baseline: a bare GTK window with a WebKitGTK view loading a one-line page from memory.
//   bench_shell_bare paint|idle

#include "probe.hpp"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 720, 820);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    corvane::bench::watch(WEBKIT_WEB_VIEW(view), argv[1]);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<p>Corvane</p>", nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
