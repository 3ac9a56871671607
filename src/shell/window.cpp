// The window "main" and its web view: the app's scheme serving the embedded front end, the navigation
// lock, refused permissions, and (in the test build only) a view that WebDriver may drive.

#include "shell/window.hpp"

#include <cstdio>
#include <string>

namespace corvane::shell {

namespace {

void on_app_scheme(WebKitURISchemeRequest* request, gpointer) {
    AssetReply asset = serve_asset(webkit_uri_scheme_request_get_uri(request));
    GBytes* empty = asset.body.get() ? nullptr : g_bytes_new_static("", 0);
    GBytes* body = asset.body.get() ? asset.body.get() : empty;
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(asset.status),
                                          asset.status == 200 ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(response, asset.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : asset.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    // With headers of its own the response takes its type from them, not from the content type above.
    soup_message_headers_replace(headers, "Content-Type", asset.content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    if (empty) g_bytes_unref(empty);
}

NavigationKind navigation_kind(WebKitNavigationAction* action, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return NavigationKind::NewWindow;
    if (webkit_navigation_action_is_redirect(action)) return NavigationKind::Redirect;
    switch (webkit_navigation_action_get_navigation_type(action)) {
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
            return NavigationKind::LinkClick;
        case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
            return NavigationKind::FormSubmit;
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
            return NavigationKind::BackForward;
        case WEBKIT_NAVIGATION_TYPE_RELOAD:
            return NavigationKind::Reload;
        default:
            return NavigationKind::Other;
    }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // A navigation's policy cannot tell frames apart; its response can. Only the top frame loads a
        // document, and each of its documents gets a new page token before it starts.
        if (!webkit_response_policy_decision_is_main_frame_main_resource(
                WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        renew_page_token(shell);
        return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    switch (decide_navigation(uri, navigation_kind(action, type),
                              webkit_navigation_action_is_user_gesture(action))) {
        case NavigationDecision::Allow:
            webkit_policy_decision_use(decision);
            return TRUE;
        case NavigationDecision::OpenExternally:
            if (auto opened = open_external(shell, uri); !opened) g_warning("%s", opened.error().c_str());
            break;
        case NavigationDecision::Refuse:
            break;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

// What is left of WebKit's menu: the editing items, without separators at either end or two in a row.
// TRUE (no menu at all) when nothing is left.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    bool after_item = false;
    WebKitContextMenuItem* separator = nullptr;
    for (GList* link = items; link; link = link->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(link->data);
        if (webkit_context_menu_item_is_separator(item)) {
            if (!after_item || separator) {
                webkit_context_menu_remove(menu, item);
            } else {
                separator = item;
            }
        } else if (!keeps_context_menu_action(webkit_context_menu_item_get_stock_action(item))) {
            webkit_context_menu_remove(menu, item);
        } else {
            after_item = true;
            separator = nullptr;
        }
    }
    if (separator) webkit_context_menu_remove(menu, separator);
    g_list_free(items);
#if CORVANE_AUTOMATION
    // The test build tells which items it shows, for the tests that read the window's log.
    std::string shown;
    for (GList* link = webkit_context_menu_get_items(menu); link; link = link->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(link->data);
        shown += webkit_context_menu_item_is_separator(item)
                     ? std::string("-")
                     : std::to_string(webkit_context_menu_item_get_stock_action(item));
        shown += ' ';
    }
    std::fprintf(stderr, "context menu: [ %s]\n", shown.c_str());
#endif
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

// A page never gets a second window, whatever asks for one.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A new document has new listeners; the old page's registrations would only collect events.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<Shell*>(data)->events->clear_listeners();
}

// The page or a WebDriver session closing the view closes the window.
void on_view_close(WebKitWebView*, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    if (shell.window) gtk_widget_destroy(shell.window);
}

void on_destroy(GtkWidget*, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    shell.events->detach();
    shell.window = nullptr;
    shell.view = nullptr;
    shell.content = nullptr;
    gtk_main_quit();
}

#if CORVANE_AUTOMATION
WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Shell*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(kProductName).c_str());
    webkit_application_info_set_version(info, 0, 1, 2);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
}
#endif

}  // namespace

bool keeps_context_menu_action(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
        case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
        case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
            return true;
        default:
            // Navigation (back, forward, stop, reload, links, frames), downloads, media, the inspector,
            // and whatever a later WebKit adds.
            return false;
    }
}

Expected<std::monostate, std::string> open_main_window(Shell& shell) {
    // Nothing is kept between starts: no cache, no cookies, no local storage on disk.
    WebKitWebContext* web_context = webkit_web_context_new_ephemeral();
    if (!web_context) return unexpected(std::string("the web view's context cannot be created"));
    webkit_web_context_set_sandbox_enabled(web_context, TRUE);
    webkit_web_context_register_uri_scheme(web_context, std::string(kAppScheme).c_str(), on_app_scheme,
                                           nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());
#if CORVANE_AUTOMATION
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), &shell);
#endif

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    install_bridge(shell, content);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // A page restored from the cache would still hold an old page token, and its calls would be refused.
    webkit_settings_set_enable_page_cache(settings, FALSE);
    // The test build shows the page's console, which is where a failing page script says why.
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, CORVANE_AUTOMATION ? TRUE : FALSE);

    GtkWidget* view_widget = GTK_WIDGET(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content, "settings",
        settings, "is-controlled-by-automation", CORVANE_AUTOMATION ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(web_context);
    if (!view_widget) return unexpected(std::string("the web view cannot be created"));
    shell.view = WEBKIT_WEB_VIEW(view_widget);
    shell.events->attach(shell.view);
    g_signal_connect(view_widget, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
    g_signal_connect(view_widget, "permission-request", G_CALLBACK(on_permission_request), &shell);
    g_signal_connect(view_widget, "create", G_CALLBACK(on_create), &shell);
    g_signal_connect(view_widget, "context-menu", G_CALLBACK(on_context_menu), &shell);
    g_signal_connect(view_widget, "load-changed", G_CALLBACK(on_load_changed), &shell);
    g_signal_connect(view_widget, "close", G_CALLBACK(on_view_close), &shell);

    shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!shell.window) return unexpected(std::string("the window cannot be created"));
    GtkWindow* window = GTK_WINDOW(shell.window);
    gtk_window_set_title(window, std::string(kProductName).c_str());
    gtk_window_set_role(window, "main");
    gtk_window_set_default_size(window, 720, 820);
    gtk_window_set_resizable(window, TRUE);
    if (shell.context.window_icon) gtk_window_set_icon(window, shell.context.window_icon.get());
    gtk_container_add(GTK_CONTAINER(window), view_widget);
    g_signal_connect(shell.window, "destroy", G_CALLBACK(on_destroy), &shell);

    webkit_web_view_load_uri(shell.view, std::string(kStartPage).c_str());
    gtk_widget_show_all(shell.window);
    gtk_window_present(window);
    return std::monostate{};
}

}  // namespace corvane::shell
