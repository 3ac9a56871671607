// Where the view may go, and which calls of the page reach a service.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "shell/shell.hpp"

namespace corvane::shell {
namespace {

TEST(Navigation, AppAddresses) {
    struct Case {
        const char* uri;
        bool app;
    };
    for (const Case& c : {
             Case{"app://localhost/index.html", true},
             Case{"app://localhost", true},
             Case{"APP://localhost/assets/x.js", true},
             Case{"app://localhost?x", true},
             Case{"app://localhost.example/", false},
             Case{"app://localhost:1/", false},
             Case{"app://user@localhost/", false},
             Case{"app://localhost@example.org/", false},
             Case{"app://other/index.html", false},
             Case{"app:/localhost/index.html", false},
             Case{"app:localhost", false},
             Case{"https://localhost/index.html", false},
             Case{"about:blank", false},
             Case{"", false},
         }) {
        EXPECT_EQ(is_app_uri(c.uri), c.app) << c.uri;
    }
}

TEST(Navigation, DecisionTable) {
    using K = NavigationKind;
    using D = NavigationDecision;
    struct Case {
        const char* uri;
        NavigationKind kind;
        bool gesture;
        NavigationDecision decision;
    };
    for (const Case& c : {
             // The app's own pages load, however they are reached.
             Case{"app://localhost/index.html", K::Other, false, D::Allow},
             Case{"app://localhost/index.html", K::LinkClick, true, D::Allow},
             Case{"app://localhost/index.html", K::Reload, false, D::Allow},
             Case{"app://localhost/index.html", K::BackForward, false, D::Allow},
             Case{"app://localhost/index.html", K::FormSubmit, true, D::Allow},
             // A click on a foreign link address goes to the system's program, each of the four schemes.
             Case{"https://example.org/privacy", K::LinkClick, true, D::OpenExternally},
             Case{"http://example.org/", K::LinkClick, true, D::OpenExternally},
             Case{"mailto:support@example.org", K::LinkClick, true, D::OpenExternally},
             Case{"tel:+4930123456", K::LinkClick, true, D::OpenExternally},
             Case{"HTTPS://EXAMPLE.ORG/", K::LinkClick, true, D::OpenExternally},
             // ... but never without the user, nor by redirect or form.
             Case{"https://example.org/", K::LinkClick, false, D::Refuse},
             Case{"https://example.org/", K::Other, false, D::Refuse},
             Case{"https://example.org/", K::Other, true, D::Refuse},
             Case{"https://example.org/", K::Redirect, true, D::Refuse},
             Case{"https://example.org/", K::Redirect, false, D::Refuse},
             Case{"https://example.org/", K::FormSubmit, true, D::Refuse},
             Case{"https://example.org/", K::BackForward, false, D::Refuse},
             // Other schemes never load and are never handed on.
             Case{"file:///etc/passwd", K::LinkClick, true, D::Refuse},
             Case{"file:///home/user/list.csv", K::Other, true, D::Refuse},
             Case{"javascript:alert(1)", K::LinkClick, true, D::Refuse},
             Case{"data:text/html,<p>x</p>", K::LinkClick, true, D::Refuse},
             Case{"blob:app://localhost/1234", K::Other, false, D::Refuse},
             Case{"ftp://example.org/", K::LinkClick, true, D::Refuse},
             Case{"about:blank", K::Other, false, D::Refuse},
             Case{"app://other/index.html", K::LinkClick, true, D::Refuse},
             // No second window: the app's own page refused, a link the user asked for handed on.
             Case{"app://localhost/index.html", K::NewWindow, true, D::Refuse},
             Case{"https://example.org/", K::NewWindow, true, D::OpenExternally},
             Case{"mailto:support@example.org", K::NewWindow, true, D::OpenExternally},
             Case{"https://example.org/", K::NewWindow, false, D::Refuse},
             Case{"file:///etc/passwd", K::NewWindow, true, D::Refuse},
             // A link address that the system's program may not have is refused, not handed on.
             Case{"https://user:secret@example.org/", K::LinkClick, true, D::Refuse},
             Case{"mailto:a@example.org?attach=/etc/passwd", K::LinkClick, true, D::Refuse},
             Case{"https://example.org/\nx", K::LinkClick, true, D::Refuse},
             Case{"mailto:a@example.org?Attachment=/etc/passwd", K::NewWindow, true, D::Refuse},
             Case{"https://user@example.org/", K::NewWindow, true, D::Refuse},
         }) {
        EXPECT_EQ(decide_navigation(c.uri, c.kind, c.gesture), c.decision)
            << c.uri << " kind " << static_cast<int>(c.kind) << " gesture " << c.gesture;
    }
}

TEST(LinkAddress, HandedOnInGLibsFormOrRefusedWithAReason) {
    struct Case {
        std::string uri;
        const char* normal;  // nullptr: refused
        const char* reason;  // a part of the refusal's text
    };
    using namespace std::string_literals;
    for (const Case& c : {
             Case{"https://example.org/privacy", "https://example.org/privacy", ""},
             Case{"HTTPS://Example.org:443", "https://Example.org/", ""},
             Case{"http://example.org:8080/a%2Fb?q=1#top", "http://example.org:8080/a%2Fb?q=1#top", ""},
             Case{"https://example.org/caf\xc3\xa9", "https://example.org/caf%C3%A9", ""},
             Case{"https://b\xc3\xbc"
                  "cher.example/",
                  "https://xn--bcher-kva.example/", ""},
             Case{"http://[::1]:8000/", "http://[::1]:8000/", ""},
             Case{"mailto:support@example.org", "mailto:support@example.org", ""},
             Case{"mailto:support@example.org?subject=Hi%0Athere&body=x",
                  "mailto:support@example.org?subject=Hi%0Athere&body=x", ""},
             Case{"mailto:a@example.org?attachments=x", "mailto:a@example.org?attachments=x", ""},
             Case{"tel:+49 30 123", "tel:+49%2030%20123", ""},
             // Control characters, raw: never handed on, and the address is not echoed.
             Case{"https://example.org/\nSet-Cookie: x", nullptr, "control character"},
             Case{"https://example.org/\r", nullptr, "control character"},
             Case{"mailto:a@example.org\0?attach=/etc/passwd"s, nullptr, "control character"},
             Case{"tel:+49\t30", nullptr, "control character"},
             Case{"https://example.org/\x7f", nullptr, "control character"},
             Case{"https://example.org/\xc2\x85", nullptr, "control character"},
             // User information, even empty.
             Case{"https://user:secret@example.org/", nullptr, "names a user"},
             Case{"https://user@example.org/", nullptr, "names a user"},
             Case{"https://@example.org/", nullptr, "names a user"},
             Case{"http://example.org@evil.example/", nullptr, "names a user"},
             // Files that a mail program would attach, however the parameter is spelt.
             Case{"mailto:a@example.org?attach=/etc/passwd", nullptr, "attached"},
             Case{"mailto:a@example.org?subject=x&ATTACHMENT=%2Fhome", nullptr, "attached"},
             Case{"MAILTO:a@example.org?Attach=x", nullptr, "attached"},
             Case{"mailto:a@example.org?%61ttach=x", nullptr, "attached"},
             Case{"mailto:a@example.org?subject=x;attach=y", nullptr, "attached"},
             Case{"mailto:a@example.org?%20attach%20=y", nullptr, "attached"},
             Case{"mailto:a@example.org?attach", nullptr, "attached"},
             // No proper host, or a host where none belongs.
             Case{"https:example.org", nullptr, "no proper host"},
             Case{"https:///x", nullptr, "no proper host"},
             Case{"https://exa mple.org/", nullptr, "no proper host"},
             Case{"mailto://example.org/a", nullptr, "no host part"},
             Case{"https://example.org/%zz", nullptr, "%-encoding"},
             // Other schemes keep their old refusal, with the address.
             Case{"file:///etc/passwd", nullptr,
                  "Only http, https, mailto and tel addresses can be opened: file:///etc/passwd"},
             Case{"javascript:alert(1)", nullptr, "can be opened: javascript:alert(1)"},
         }) {
        auto normal = normalized_link_uri(c.uri);
        if (c.normal) {
            ASSERT_TRUE(normal) << c.uri << ": " << normal.error();
            EXPECT_EQ(*normal, c.normal) << c.uri;
        } else {
            ASSERT_FALSE(normal) << c.uri << " -> " << *normal;
            EXPECT_NE(normal.error().find(c.reason), std::string::npos) << c.uri << ": " << normal.error();
            if (std::string_view(c.reason) == "control character" ||
                std::string_view(c.reason) == "names a user") {
                EXPECT_EQ(normal.error().find("example.org"), std::string::npos) << normal.error();
            }
        }
    }
}

TEST(RevealFallback, OnlyAFolderIsOpened) {
    auto base = std::filesystem::temp_directory_path() / ("corvane-reveal-" + std::to_string(::getpid()));
    std::filesystem::create_directories(base / "folder");
    std::ofstream(base / "page.html") << "<p>not a folder</p>";
    std::filesystem::create_directory_symlink(base / "folder", base / "linked");
    std::filesystem::create_symlink(base / "page.html", base / "page-link");
    struct Case {
        std::filesystem::path path;
        const char* folder;  // nullptr: refused
    };
    for (const Case& c : {
             Case{base / "folder" / "out.csv", "folder"},
             Case{base / "linked" / "out.csv", "linked"},
             Case{base / "page.html" / "out.csv", nullptr},
             Case{base / "page-link" / "out.csv", nullptr},
             Case{base / "absent" / "out.csv", nullptr},
         }) {
        auto folder = reveal_fallback_folder(c.path.string());
        if (c.folder) {
            ASSERT_TRUE(folder) << c.path << ": " << folder.error();
            EXPECT_EQ(*folder, (base / c.folder).string());
        } else {
            ASSERT_FALSE(folder) << c.path << " -> " << *folder;
            EXPECT_EQ(folder.error(), "Cannot show " + c.path.string() + ": " +
                                          c.path.parent_path().string() + " is not a folder");
        }
    }
    auto relative = reveal_fallback_folder("out.csv");
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error(), "Cannot show out.csv: it is not a full path");
    std::filesystem::remove_all(base);
}

TEST(Environment, EveryInspectorVariableGoesAndNothingElse) {
    const char* removed[] = {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER", "WEBKIT_INSPECTOR_A",
                             "WEBKIT_INSPECTOR_B", "WEBKIT_INSPECTOR"};
    const char* kept[] = {"WEBKIT_DISABLE_COMPOSITING_MODE", "X_WEBKIT_INSPECTOR_SERVER", "CORVANE_E2E_X"};
    // Neighbours in environ: a removal must not make the loop skip the next inspector variable.
    for (const char* name : removed) setenv(name, "127.0.0.1:9", 1);
    for (const char* name : kept) setenv(name, "1", 1);
    remove_inspector_variables();
    for (const char* name : removed) EXPECT_EQ(std::getenv(name), nullptr) << name;
    for (const char* name : kept) {
        EXPECT_STREQ(std::getenv(name), "1") << name;
        unsetenv(name);
    }
}

TEST(Bounds, ListenersAndEventNames) {
    EXPECT_TRUE(check_new_listener(0, "process-progress"));
    EXPECT_TRUE(check_new_listener(999, std::string(256, 'e')));
    auto full = check_new_listener(1000, "process-progress");
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), "A page holds at most 1,000 event listeners; drop one before adding another");
    auto long_name = check_new_listener(0, std::string(257, 'e'));
    ASSERT_FALSE(long_name);
    EXPECT_EQ(long_name.error(), "An event name is at most 256 bytes long; this one has 257");
}

TEST(Grant, UnknownNamesAreQuotedOnlyWhenTheyHoldAControlCharacter) {
    using namespace std::string_literals;
    struct Case {
        std::string name;
        std::string text;
    };
    for (const Case& c : {
             // Today's text, byte for byte, quotes and backslashes included.
             Case{"no_such_command", "Command no_such_command not found"},
             Case{"", "Command  not found"},
             Case{"say \"hi\" \\ bye", "Command say \"hi\" \\ bye not found"},
             Case{"caf\xc3\xa9 \xe2\x80\xa8", "Command caf\xc3\xa9 \xe2\x80\xa8 not found"},
             // Nothing is cut after a NUL, and no control character reaches the page raw.
             Case{"app\0_version"s, "Command \"app\\u0000_version\" not found"},
             Case{"\0"s, "Command \"\\u0000\" not found"},
             Case{"a\nb\tc\x1f\x7f", "Command \"a\\u000ab\\u0009c\\u001f\\u007f\" not found"},
             Case{"x\xc2\x9fy", "Command \"x\\u009fy\" not found"},
             Case{"\"q\"\\\n"s, "Command \"\\\"q\\\"\\\\\\u000a\" not found"},
         }) {
        EXPECT_EQ(call_not_found_text(c.name), c.text);
    }
}

TEST(Grant, MainWindowMayMakeEveryServiceCall) {
    Grant grant = main_window_grant();
    EXPECT_EQ(grant.window, "main");
    for (const char* name :
         {"dialog.open", "dialog.save", "dialog.message", "dialog.confirm", "opener.reveal", "opener.open",
          "updater.check", "updater.install", "process.restart", "event.listen", "event.unlisten"}) {
        EXPECT_EQ(route_call(grant, name), CallRoute::Service) << name;
    }
}

TEST(Grant, CommandsAndUnknownNamesGoToTheDispatcher) {
    Grant grant = main_window_grant();
    for (const char* name : {"inspect_spreadsheet", "run_process", "app_version", "dialog.exec",
                             "Dialog.open", "opener.open ", "shell.execute", ""}) {
        EXPECT_EQ(route_call(grant, name), CallRoute::Command) << name;
    }
}

TEST(Grant, AServiceCallOutsideTheGrantIsDenied) {
    Grant grant{"other", {"dialog.open"}};
    EXPECT_EQ(route_call(grant, "dialog.open"), CallRoute::Service);
    EXPECT_EQ(route_call(grant, "process.restart"), CallRoute::Denied);
    EXPECT_EQ(route_call(grant, "opener.open"), CallRoute::Denied);
    EXPECT_EQ(call_denied_text("process.restart", "other"),
              "Command process.restart not allowed for the window other");
}

TEST(ChosenPath, OnlyUtf8NamesTravel) {
    EXPECT_EQ(chosen_path_text("/home/anna/Kontakte März.csv").value(), "/home/anna/Kontakte März.csv");
    for (std::string_view name :
         {std::string_view("/home/anna/caf\xe9.csv"), std::string_view("/tmp/\xc3.csv"),
          std::string_view("/tmp/\xed\xa0\x80.csv")}) {
        auto text = chosen_path_text(name);
        ASSERT_FALSE(text) << name;
        EXPECT_EQ(text.error(),
                  "The chosen file's name is not valid UTF-8 text, so Corvane cannot use it. Rename the file "
                  "or its folder and choose it again.");
    }
}

}  // namespace
}  // namespace corvane::shell
