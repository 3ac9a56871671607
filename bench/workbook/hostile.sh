#!/usr/bin/env bash
# Peak memory and time of one command per process on the hostile workbooks of hostile.py, through the
# headless driver. Each line: file, command, wall seconds, peak RSS in MiB, and the start of the answer.
# usage: bash bench/workbook/hostile.sh [BUILD_DIR]   (default build/; files go to bench/data/hostile/)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
data="$root/bench/data/hostile"
python3 "$root/bench/workbook/hostile.py" "$data" >/dev/null

call() {  # file command args-json
    local line="{\"id\":1,\"cmd\":\"$2\",\"args\":$3}"
    local answer stats
    answer="$( { /usr/bin/time -f '%e %M' -o /tmp/hostile-time.$$ "$build/corvane-dispatch" <<<"$line"; } | head -c 160)"
    read -r secs kib </tmp/hostile-time.$$
    rm -f /tmp/hostile-time.$$ "$data/out.csv"
    printf '%-18s %-20s %7.2f s %7d MiB  %s\n' "$(basename "$1")" "$2" "$secs" "$((kib / 1024))" "$answer"
}

for f in "$data"/*.xls*; do
    call "$f" inspect_spreadsheet "{\"path\":\"$f\",\"sheet\":null}"
    call "$f" preview_hashes "{\"path\":\"$f\",\"column\":\"email\",\"format\":\"email\",\"algorithm\":\"sha256\",\"sheet\":null}"
    call "$f" scan_column "{\"path\":\"$f\",\"column\":\"email\",\"format\":\"email\",\"sheet\":null}"
    call "$f" run_process "{\"request\":{\"input_path\":\"$f\",\"output_path\":\"$data/out.csv\",\"column\":\"email\",\"format\":\"email\",\"algorithm\":\"sha256\",\"remove_other_columns\":false,\"sheet\":null}}"
done
