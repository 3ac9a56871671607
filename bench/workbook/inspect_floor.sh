#!/usr/bin/env bash
# The 1M-row shared-string .xlsx (make_shared_xlsx.py) inspected through the headless driver, against
# its floor: every zip entry inflated with ISA-L and nothing else (inflate_floor.cpp). Prints the
# median of RUNS wall times of each, their ratio and the inspection's peak RSS (/usr/bin/time).
# usage: bash bench/workbook/inspect_floor.sh [BUILD_DIR] [RUNS]   (default build-bench, 3 runs)
# With BEFORE=DRIVER, another build's corvane-dispatch is timed too, its runs interleaved with ours.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-bench}"
runs="${2:-3}"
file="$root/bench/data/contacts-1m-shared.xlsx"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON >/dev/null
cmake --build "$build" --target corvane-dispatch bench_inflate_floor >/dev/null
mkdir -p "$root/bench/data"
if [ ! -f "$file" ] || [ "$root/bench/workbook/make_shared_xlsx.py" -nt "$file" ]; then
  python3 "$root/bench/workbook/make_shared_xlsx.py" "$file.tmp" && mv "$file.tmp" "$file"
fi

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
request="{\"id\":1,\"cmd\":\"inspect_spreadsheet\",\"args\":{\"path\":\"$file\",\"sheet\":null}}"
# One inspection through DRIVER: its wall seconds and peak RSS in KiB.
inspect_once() {
  /usr/bin/time -f '%e %M' -o /tmp/inspect-floor.$$ "$1" <<<"$request" >/dev/null
  read -r secs kib </tmp/inspect-floor.$$
  rm -f /tmp/inspect-floor.$$
  echo "$secs $kib"
}
times=()
before_times=()
peak=0
before_peak=0
for _ in $(seq "$runs"); do
  if [ -n "${BEFORE:-}" ]; then
    read -r secs kib < <(inspect_once "$BEFORE")
    before_times+=("$secs")
    [ "$kib" -gt "$before_peak" ] && before_peak=$kib
  fi
  read -r secs kib < <(inspect_once "$build/corvane-dispatch")
  times+=("$secs")
  [ "$kib" -gt "$peak" ] && peak=$kib
done
inspect=$(printf '%s\n' "${times[@]}" | median)
floor=$("$build/bench_inflate_floor" "$file" "$runs" | awk '/^median/ { print $2 }')
printf 'inspect_spreadsheet %.3f s (median of %d: %s), peak %d KiB\n' "$inspect" "$runs" "${times[*]}" "$peak"
if [ -n "${BEFORE:-}" ]; then
  before=$(printf '%s\n' "${before_times[@]}" | median)
  printf 'before: %.3f s (median of %d: %s), peak %d KiB\n' "$before" "$runs" "${before_times[*]}" "$before_peak"
fi
printf 'load average %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
printf 'ISA-L inflation of every entry %.3f s\n' "$floor"
awk -v a="$inspect" -v b="$floor" 'BEGIN { printf "ratio %.1fx\n", a / b }'
