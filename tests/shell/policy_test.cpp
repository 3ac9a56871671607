// Where the view may go, and which calls of the page reach a service.

#include <gtest/gtest.h>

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
         }) {
        EXPECT_EQ(decide_navigation(c.uri, c.kind, c.gesture), c.decision)
            << c.uri << " kind " << static_cast<int>(c.kind) << " gesture " << c.gesture;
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
