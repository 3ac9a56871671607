#!/usr/bin/env bash
# Runs inside the virtual display: starts EXE (with arguments it must ignore) and waits up to 60 s for
# its window. Usage: window_probe.sh EXE LOG
set -uo pipefail
exe=$1
log=$2
"$exe" --no-such-option /no/such/file.csv >"$log" 2>&1 &
pid=$!
deadline=$((SECONDS + 60))
while :; do
  # --all: the window must be visible, belong to this process and bear exactly the title.
  if xdotool search --all --onlyvisible --pid "$pid" --name '^Corvane$' >/dev/null 2>&1; then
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
kill "$pid"
wait "$pid" 2>/dev/null
echo "a window titled Corvane appeared"
