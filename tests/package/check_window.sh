#!/usr/bin/env bash
# Starts the executable unpacked from the .deb (not the one in the build folder) on a virtual display with
# its own session bus, and waits for a visible window of that process titled "Corvane".
# Usage: check_window.sh BUILD_DIR
build=$1
. "$(dirname "$0")/common.sh"
build_and_extract "$build"
xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
  bash "$(dirname "$0")/window_probe.sh" "$root/usr/bin/corvane" "$scratch/corvane.log"
