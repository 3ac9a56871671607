// The services the page calls besides the commands: native file and message dialogs, the opener (reveal a
// file, open a link address), the update service on a worker thread, and the restart.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "shell/window.hpp"

namespace corvane::shell {

namespace {

// ---------------------------------------------------------------- arguments

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

ArgResult<std::vector<FileFilter>> read_filters(const CommandCall& call) {
    std::vector<FileFilter> filters;
    auto found = call.arguments.find("filters");
    if (found == call.arguments.end() || found->is_null()) return filters;
    auto invalid = [&](std::string_view message) {
        return unexpected(invalid_argument_text("filters", call.command, message));
    };
    if (!found->is_array())
        return invalid("invalid type: " + json_value_description(*found) + ", expected a sequence");
    for (const auto& entry : *found) {
        if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() ||
            !entry.contains("extensions") || !entry["extensions"].is_array()) {
            return invalid("a filter is an object with a text `name` and a sequence `extensions`");
        }
        FileFilter filter{entry["name"].get<std::string>(), {}};
        for (const auto& extension : entry["extensions"]) {
            if (!extension.is_string()) return invalid("an extension is a text");
            filter.extensions.push_back(extension.get<std::string>());
        }
        filters.push_back(std::move(filter));
    }
    return filters;
}

// "csv" matches a.csv and A.CSV alike: the pattern spells each letter in both cases.
std::string extension_pattern(std::string_view extension) {
    std::string pattern = "*.";
    for (char c : extension) {
        if (g_ascii_isalpha(c)) {
            pattern += '[';
            pattern += g_ascii_tolower(c);
            pattern += g_ascii_toupper(c);
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            return {};
        } else {
            pattern += c;
        }
    }
    return pattern;
}

// ---------------------------------------------------------------- dialogs

struct FileDialog {
    GtkWidget* dialog;
    Reply reply;
    bool answered = false;
};

void answer_file_dialog(FileDialog* pending, const char* file_name) {
    pending->answered = true;
    if (!file_name) {
        pending->reply.reject("The chosen file is not on this computer; choose a local file.");
    } else if (auto text = chosen_path_text(file_name)) {
        pending->reply.resolve_json(json_string(*text));
    } else {
        pending->reply.reject(text.error());
    }
}

void on_file_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<FileDialog*>(data);
    if (pending->answered) return;
    if (response != GTK_RESPONSE_ACCEPT) {
        pending->answered = true;
        pending->reply.resolve_json("null");
    } else {
        char* file_name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        answer_file_dialog(pending, file_name);
        g_free(file_name);
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_file_dialog_destroy(GtkWidget*, gpointer data) {
    auto* pending = static_cast<FileDialog*>(data);
    // Gone with its window: the page's call is answered as a cancel rather than left waiting.
    if (!pending->answered) pending->reply.resolve_json("null");
    delete pending;
}

// GTK confirms a save in two keyboard activations of the default button, each held down for a quarter
// of a second, with a check of the folder between them. A name of a file that does not exist yet, in a
// folder that does, needs none of that: it is answered at once. Everything else (a file to replace, a
// folder to open, an empty or unreachable name) is left to GTK, which asks or explains.
bool answer_new_file_at_once(FileDialog* pending) {
    if (pending->answered) return true;
    char* file_name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(pending->dialog));
    if (!file_name) return false;
    struct stat info {};
    bool fresh = file_name[0] != '\0' && lstat(file_name, &info) != 0 && errno == ENOENT;
    if (fresh) {
        char* folder = g_path_get_dirname(file_name);
        fresh = stat(folder, &info) == 0 && S_ISDIR(info.st_mode);
        g_free(folder);
    }
    if (fresh) answer_file_dialog(pending, file_name);
    g_free(file_name);
    if (fresh) gtk_widget_destroy(pending->dialog);
    return fresh;
}

gboolean on_save_key(GtkWidget* dialog, GdkEventKey* event, gpointer data) {
    auto* pending = static_cast<FileDialog*>(data);
    const guint modifiers = GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK;
    if ((event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter &&
         event->keyval != GDK_KEY_ISO_Enter) ||
        (event->state & modifiers) != 0) {
        return FALSE;
    }
    // Only the name field: Return elsewhere (the file list, the folder bar) keeps its own meaning.
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
    if (!focus || !GTK_IS_ENTRY(focus) || std::strcmp(G_OBJECT_TYPE_NAME(focus), "GtkFileChooserEntry") != 0)
        return FALSE;
    return answer_new_file_at_once(pending) ? TRUE : FALSE;
}

void on_save_clicked(GtkButton* button, gpointer data) {
    // Runs before the dialog's own handler; a save answered here goes no further.
    if (answer_new_file_at_once(static_cast<FileDialog*>(data)))
        g_signal_stop_emission_by_name(button, "clicked");
}

void show_file_dialog(Shell& shell, std::string_view name, const nlohmann::json& args, Reply reply) {
    CommandCall call = service_call(name, args);
    auto filters = read_filters(call);
    if (!filters) return reply.reject(filters.error());
    bool save = name == "dialog.save";
    std::optional<std::string> default_path;
    if (save) {
        auto given = extract_optional_text_argument(call, "defaultPath");
        if (!given) return reply.reject(given.error());
        default_path = std::move(*given);
    }

    GtkWidget* dialog =
        gtk_file_chooser_dialog_new(save ? "Save" : "Open", shell.window ? GTK_WINDOW(shell.window) : nullptr,
                                    save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
                                    "_Cancel", GTK_RESPONSE_CANCEL, nullptr);
    auto* pending = new FileDialog{dialog, std::move(reply)};
    GtkWidget* accept = gtk_button_new_with_mnemonic(save ? "_Save" : "_Open");
    gtk_widget_set_can_default(accept, TRUE);
    // Connected before the dialog connects its own, so that it runs first.
    if (save) g_signal_connect(accept, "clicked", G_CALLBACK(on_save_clicked), pending);
    gtk_widget_show(accept);
    gtk_dialog_add_action_widget(GTK_DIALOG(dialog), accept, GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);

    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    for (const FileFilter& entry : *filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, entry.name.c_str());
        for (const std::string& extension : entry.extensions) {
            std::string pattern = extension_pattern(extension);
            if (!pattern.empty()) gtk_file_filter_add_pattern(filter, pattern.c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (default_path && !default_path->empty()) {
            if (g_path_is_absolute(default_path->c_str())) {
                char* folder = g_path_get_dirname(default_path->c_str());
                char* base = g_path_get_basename(default_path->c_str());
                gtk_file_chooser_set_current_folder(chooser, folder);
                gtk_file_chooser_set_current_name(chooser, base);
                g_free(folder);
                g_free(base);
            } else {
                gtk_file_chooser_set_current_name(chooser, default_path->c_str());
            }
        }
        g_signal_connect(dialog, "key-press-event", G_CALLBACK(on_save_key), pending);
    }
    g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), pending);
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_file_dialog_destroy), pending);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    gtk_window_present(GTK_WINDOW(dialog));
}

struct MessageDialog {
    bool question;
    Reply reply;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<MessageDialog*>(data);
    if (pending->question) {
        pending->reply.resolve_json(response == GTK_RESPONSE_OK ? "true" : "false");
    } else {
        pending->reply.resolve_json("null");
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
    delete pending;
}

void show_message_dialog(Shell& shell, std::string_view name, const nlohmann::json& args, Reply reply) {
    auto message = extract_text_argument(service_call(name, args), "message");
    if (!message) return reply.reject(message.error());
    bool question = name == "dialog.confirm";
    // A question stays above the window without holding it: the page goes on answering while it waits
    // (the version panel opens, a file can be chosen). A plain message keeps the window until it is read.
    const auto flags = question
                           ? GTK_DIALOG_DESTROY_WITH_PARENT
                           : static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
    GtkWidget* dialog = gtk_message_dialog_new(
        GTK_WINDOW(shell.window), flags, question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
        question ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", message->c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(kProductName).c_str());
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    auto* pending = new MessageDialog{question, std::move(reply)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), pending);
    gtk_widget_show(dialog);
}

void start_dialogs(Shell&) {}

void call_dialog(Shell& shell, std::string_view name, const nlohmann::json& args, Reply reply) {
    if (name == "dialog.open" || name == "dialog.save")
        return show_file_dialog(shell, name, args, std::move(reply));
    if (name == "dialog.message" || name == "dialog.confirm") {
        return show_message_dialog(shell, name, args, std::move(reply));
    }
    reply.reject(command_not_found_text(name));
}

// ---------------------------------------------------------------- opener

struct Reveal {
    Shell* shell;
    std::string first_path;
    Reply reply;
};

// Opens the folder of the first path with the program for folders. That program is chosen by the folder
// type, not by what the path holds, so a file in the folder's place is never handed to its own program.
void open_folder(Shell& shell, const std::string& path, Reply& reply) {
    auto folder = reveal_fallback_folder(path);
    if (!folder) return reply.reject(folder.error());
    GAppInfo* program = g_app_info_get_default_for_type("inode/directory", FALSE);
    if (!program) {
        return reply.reject("Cannot show " + path +
                            ": no file manager answers and no program for folders is set up");
    }
    GAppLaunchContext* launch =
        shell.window
            ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(gtk_widget_get_display(shell.window)))
            : nullptr;
    GFile* file = g_file_new_for_path(folder->c_str());
    GList files = {file, nullptr, nullptr};
    GError* error = nullptr;
    if (g_app_info_launch(program, &files, launch, &error)) {
        reply.resolve_json("null");
    } else {
        reply.reject(std::string("The file manager cannot be opened: ") + error->message);
        g_error_free(error);
    }
    g_object_unref(file);
    if (launch) g_object_unref(launch);
    g_object_unref(program);
}

void reveal_in_folder(Reveal* pending) {
    open_folder(*pending->shell, pending->first_path, pending->reply);
    delete pending;
}

void on_show_items(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Reveal*>(data);
    GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (!answer) return reveal_in_folder(pending);  // no file manager answers: open the folder instead
    g_variant_unref(answer);
    pending->reply.resolve_json("null");
    delete pending;
}

void reveal(Shell& shell, const nlohmann::json& args, Reply reply) {
    const nlohmann::json* paths = args.is_object() && args.contains("paths") ? &args["paths"] : nullptr;
    if (!paths || !paths->is_array() || paths->empty()) {
        return reply.reject(invalid_argument_text("paths", "opener.reveal", "expected a sequence of paths"));
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    std::string first_path;
    for (const auto& path : *paths) {
        if (!path.is_string()) {
            g_variant_builder_clear(&uris);
            return reply.reject(invalid_argument_text("paths", "opener.reveal", "a path is a text"));
        }
        std::string text = path.get<std::string>();
        char* uri = g_filename_to_uri(text.c_str(), nullptr, nullptr);
        if (!uri) {
            g_variant_builder_clear(&uris);
            return reply.reject("Cannot show " + text + ": it is not a full path");
        }
        g_variant_builder_add(&uris, "s", uri);
        g_free(uri);
        if (first_path.empty()) first_path = std::move(text);
    }
    auto* pending = new Reveal{&shell, std::move(first_path), std::move(reply)};
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
        g_variant_builder_clear(&uris);
        return reveal_in_folder(pending);
    }
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_show_items, pending);
    g_object_unref(bus);
}

void start_opener(Shell&) {}

void call_opener(Shell& shell, std::string_view name, const nlohmann::json& args, Reply reply) {
    if (name == "opener.reveal") return reveal(shell, args, std::move(reply));
    if (name == "opener.open") {
        auto url = extract_text_argument(service_call(name, args), "url");
        if (!url) return reply.reject(url.error());
        auto opened = open_external(shell, *url);
        return opened ? reply.resolve_json("null") : reply.reject(opened.error());
    }
    reply.reject(command_not_found_text(name));
}

// ---------------------------------------------------------------- updates

#if CORVANE_HAVE_UPDATER
void start_updater(Shell& shell) {
#if defined(CORVANE_E2E_UPDATE_CA)
    // The test build asks the test's own server, on the port the test names, and trusts only its keys.
    auto config = update::release_config(shell.context.executable);
    config.endpoint_host = "127.0.0.1";
    const char* port = g_getenv("CORVANE_E2E_UPDATE_PORT");
    config.endpoint_port = static_cast<std::uint16_t>(port ? std::strtoul(port, nullptr, 10) : 0);
    config.ca_file = CORVANE_E2E_UPDATE_CA;
    config.public_key = CORVANE_E2E_UPDATE_KEY;
    config.timeout_seconds = 20;
    // A slow download is refused within seconds rather than the release's half minute; the real minimum
    // rate stays.
    config.download_rate_grace_seconds = 3;
    config.download_deadline_seconds = 120;
    shell.updater = update::Updater::with_config(std::move(config));
#else
    shell.updater = update::Updater::release(shell.context.executable);
#endif
}

// The check and the installation block on the network: they run as blocking jobs, and the answer is made
// on the main loop. The reply itself is only ever touched there.
template <class Work, class Answer>
void on_worker(Shell& shell, Reply reply, Work work, Answer answer) {
    auto* held = new Reply(std::move(reply));
    auto job = shell.runtime->spawn_blocking_job(std::move(work));
    job.on_complete([held, answer = std::move(answer)](auto outcome) mutable {
        post_to_main([held, answer = std::move(answer), outcome = std::move(outcome)]() mutable {
            if (!outcome) {
                held->reject("The update service failed: " + outcome.error().description);
            } else {
                answer(*held, std::move(*outcome));
            }
            delete held;
        });
    });
}

void call_updater(Shell& shell, std::string_view name, const nlohmann::json& args, Reply reply) {
    update::Updater* updater = shell.updater.get();
    if (name == "updater.check") {
        return on_worker(
            shell, std::move(reply), [updater] { return updater->check(); },
            [](Reply& answer, Expected<std::optional<update::UpdateFound>, std::string> found) {
                if (!found) return answer.reject(found.error());
                answer.resolve_json(*found ? update::update_found_to_json(**found) : "null");
            });
    }
    if (name == "updater.install") {
        auto id = extract_text_argument(service_call(name, args), "id");
        if (!id) return reply.reject(id.error());
        return on_worker(
            shell, std::move(reply), [updater, id = std::move(*id)] { return updater->install(id); },
            [](Reply& answer, Expected<std::monostate, std::string> installed) {
                if (!installed) return answer.reject(installed.error());
                answer.resolve_json("null");
            });
    }
    reply.reject(command_not_found_text(name));
}
#else
void start_updater(Shell&) {}

void call_updater(Shell&, std::string_view, const nlohmann::json&, Reply reply) {
    reply.reject("The update service is not part of this build.");
}
#endif

// ---------------------------------------------------------------- process

void start_process(Shell&) {}

void call_process(Shell& shell, std::string_view name, const nlohmann::json&, Reply reply) {
    if (name != "process.restart") return reply.reject(command_not_found_text(name));
    if (access(shell.context.executable.c_str(), X_OK) != 0) {
        return reply.reject("Corvane cannot start again: " + shell.context.executable + ": " +
                            std::strerror(errno));
    }
    // The call never answers: the process is replaced once the window is gone.
    new Reply(std::move(reply));
    shell.restart = true;
    post_to_main([&shell] {
        if (shell.window) gtk_widget_destroy(shell.window);
    });
}

}  // namespace

Expected<std::monostate, std::string> open_external(Shell& shell, const std::string& uri) {
    // Only the parsed and rewritten form leaves the program, so the system's program reads what was checked.
    auto normal = normalized_link_uri(uri);
    if (!normal) return unexpected(std::move(normal.error()));
    GError* error = nullptr;
    if (!gtk_show_uri_on_window(shell.window ? GTK_WINDOW(shell.window) : nullptr, normal->c_str(),
                                GDK_CURRENT_TIME, &error)) {
        std::string message = "Cannot open " + *normal + ": " + error->message;
        g_error_free(error);
        return unexpected(message);
    }
    return std::monostate{};
}

Service opener_service() {
    return {"opener.", start_opener, call_opener};
}
Service dialog_service() {
    return {"dialog.", start_dialogs, call_dialog};
}
Service updater_service() {
    return {"updater.", start_updater, call_updater};
}
Service process_service() {
    return {"process.", start_process, call_process};
}

}  // namespace corvane::shell
