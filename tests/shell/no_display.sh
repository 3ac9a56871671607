#!/bin/sh
# Starts the program without a display: it must end with 101 and say why on standard error.
err=$(mktemp)
trap 'rm -f "$err"' EXIT
"$1" --some-argument another 2>"$err"
rc=$?
if [ "$rc" -ne 101 ]; then echo "exit code $rc, expected 101"; cat "$err"; exit 1; fi
if ! grep -q "error while running the application: cannot open display" "$err"; then
  echo "unexpected message:"; cat "$err"; exit 1
fi
