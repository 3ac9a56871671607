#!/usr/bin/env bash
# Starts the executable unpacked from the .deb (not the one in the build folder) on a virtual display with
# its own session bus, and waits for a visible window of that process titled "Corvane" whose window class
# is the one the desktop entry names.
# Usage: check_window.sh BUILD_DIR
build=$1
. "$(dirname "$0")/common.sh"
build_and_extract "$build"
# The desktop matches the window to its entry by this class, so the window must bear it.
wm_class=$(sed -n 's/^StartupWMClass=//p' "$root/usr/share/applications/com.tessaline.app.desktop")
[ -n "$wm_class" ] || fail "the desktop entry has no StartupWMClass"
xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
  bash "$(dirname "$0")/window_probe.sh" "$root/usr/bin/corvane" "$wm_class" "$scratch/corvane.log"
