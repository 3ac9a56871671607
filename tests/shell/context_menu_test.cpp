// Which of WebKit's context menu items the page keeps: the editing ones, nothing that navigates.

#include <gtest/gtest.h>

#include "shell/window.hpp"

namespace corvane::shell {
namespace {

// Each action is paired with whether the page keeps it: clipboard, editing, input method, emoji
// and spelling items stay; back, forward, stop, reload, opening or downloading links, frames and
// images, inspecting, fullscreen video and custom items go.
TEST(ContextMenu, KeepsEditingAndDropsNavigation) {
    struct Case {
        WebKitContextMenuAction action;
        bool kept;
    };
    for (const Case& c : {
             Case{WEBKIT_CONTEXT_MENU_ACTION_COPY, true},
             Case{WEBKIT_CONTEXT_MENU_ACTION_CUT, true},
             Case{WEBKIT_CONTEXT_MENU_ACTION_PASTE, true},
             Case{WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, true},
             Case{WEBKIT_CONTEXT_MENU_ACTION_DELETE, true},
             Case{WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, true},
             Case{WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, true},
             Case{WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, true},
             Case{WEBKIT_CONTEXT_MENU_ACTION_UNICODE, true},
             Case{WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, true},
             Case{WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, true},
             Case{WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, true},
             Case{WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, false},
             Case{WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, false},
             Case{WEBKIT_CONTEXT_MENU_ACTION_STOP, false},
             Case{WEBKIT_CONTEXT_MENU_ACTION_RELOAD, false},
             Case{WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, false},
             Case{WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, false},
             Case{WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW, false},
             Case{WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, false},
             Case{WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, false},
             Case{WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, false},
             Case{WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, false},
             Case{WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN, false},
             Case{WEBKIT_CONTEXT_MENU_ACTION_CUSTOM, false},
             // An action a later WebKit adds is dropped until someone decides otherwise.
             Case{static_cast<WebKitContextMenuAction>(WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT + 1),
                  false},
         }) {
        // The action is printed as its number so a failure names the case, since the enum has no
        // printer of its own.
        EXPECT_EQ(keeps_context_menu_action(c.action), c.kept) << static_cast<int>(c.action);
    }
}

}  // namespace
}  // namespace corvane::shell
