#!/usr/bin/env bash
# One command for every benchmark: builds the Release binaries, generates the data once, then runs the
# pipeline, command-surface and workbook comparisons and prints every number and ratio.
#
#   bash bench/run.sh [--quick] [pipeline] [app] [workbook]
#
# --quick: one run of each program and no 10M-row file. Without section names, all three run.
# Results are printed and kept in bench/out/results.txt; data lives in bench/data (both git-ignored).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BENCH_BUILD:-build-bench}
data=bench/data
out=bench/out
runs=3
quick=0
sections=()
for arg in "$@"; do
  case "$arg" in
    --quick) quick=1; runs=1 ;;
    pipeline|app|workbook) sections+=("$arg") ;;
    *) echo "usage: bash bench/run.sh [--quick] [pipeline] [app] [workbook]" >&2; exit 2 ;;
  esac
done
[ ${#sections[@]} -gt 0 ] || sections=(pipeline app workbook)

bash tools/setup.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON >/dev/null
cmake --build "$build" --target bench_gen_contacts bench_line_count bench_pipeline corvane-dispatch

mkdir -p "$data" "$out"
gen="$build/bench_gen_contacts"
# Regenerated when missing or older than the generator.
generate() {
  local file=$1; shift
  if [ ! -f "$file" ] || [ "$gen" -nt "$file" ]; then
    echo "bench: generating $file"
    "$gen" "$@" --out "$file.tmp" && mv "$file.tmp" "$file"
  fi
}
generate "$data/contacts-1m.csv" --rows 1000000
generate "$data/contacts-1m-bigfield.csv" --rows 1000000 --big-field-mb 100 --big-field-column notes
generate "$data/contacts-1m-bigemail.csv" --rows 1000000 --big-field-mb 100 --big-field-column email
[ "$quick" = 1 ] || generate "$data/contacts-10m.csv" --rows 10000000
book="$data/contacts-100k.xlsx"
if [ ! -f "$book.json" ] || [ "$data/contacts-1m.csv" -nt "$book" ]; then
  echo "bench: generating $book"
  /usr/bin/python3 bench/workbook/make_workbook.py "$data/contacts-1m.csv" "$book" 100000
fi

extra=()
[ "$quick" = 0 ] || extra=(--skip-10m)
{
  echo "corvane benchmarks, $(date -u +%Y-%m-%dT%H:%M:%SZ), $(nproc) cores, commit $(git rev-parse --short HEAD)"
  for section in "${sections[@]}"; do
    case "$section" in
      pipeline) /usr/bin/python3 bench/pipeline/compare.py --bin "$build" --data "$data" --out "$out" \
                  --runs "$runs" "${extra[@]}" ;;
      app) /usr/bin/python3 bench/app/compare.py --bin "$build" --data "$data" --out "$out" \
             --runs $((runs < 5 && quick == 0 ? 5 : runs)) ;;
      workbook) /usr/bin/python3 bench/workbook/compare.py --bin "$build" --data "$data" --out "$out" \
                  --runs "$runs" ;;
    esac
  done
} 2>&1 | tee "$out/results.txt"
exit "${PIPESTATUS[0]}"
