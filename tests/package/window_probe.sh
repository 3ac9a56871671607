#!/usr/bin/env bash
# Runs inside the virtual display: starts EXE (with arguments it must ignore), waits up to 60 s for its
# window and checks the window's class. Usage: window_probe.sh EXE WM_CLASS LOG
set -uo pipefail
exe=$1
wm_class=$2
log=$3
"$exe" --no-such-option /no/such/file.csv >"$log" 2>&1 &
pid=$!
deadline=$((SECONDS + 60))
while :; do
  # --all: the window must be visible, belong to this process and bear exactly the title.
  window=$(xdotool search --all --onlyvisible --pid "$pid" --name '^Corvane$' 2>/dev/null | tail -n1)
  if [ -n "$window" ]; then
    break
  fi
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    code=$?
    cat "$log" >&2
    echo "FAIL: $exe exited with code $code before a window titled Corvane appeared" >&2
    exit 1
  fi
  if [ "$SECONDS" -ge "$deadline" ]; then
    kill "$pid"
    cat "$log" >&2
    echo "FAIL: no window titled Corvane appeared within 60 s" >&2
    exit 1
  fi
  sleep 0.2
done
classed=$(xdotool search --all --pid "$pid" --classname "^$wm_class\$" 2>/dev/null)
kill "$pid"
wait "$pid" 2>/dev/null
if ! grep -Fxq "$window" <<<"$classed"; then
  echo "FAIL: the window titled Corvane does not have the window class $wm_class" >&2
  exit 1
fi
echo "a window titled Corvane appeared, of window class $wm_class"
