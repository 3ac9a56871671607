#!/usr/bin/env bash
# One command for every benchmark: builds the Release binaries, generates the data once, then runs the
# pipeline, command-surface and workbook comparisons and prints every number and ratio.
#
#   bash bench/run.sh [--quick] [--at REV] [pipeline] [app] [workbook]
#
# --quick: one run of each program and no 10M-row file. --at REV: build and measure that commit
# (exported under the build directory) instead of the work tree. Without section names, all three run.
# Results are printed and kept in bench/out/results.txt; data lives in bench/data (both git-ignored).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BENCH_BUILD:-build-bench}
data=bench/data
out=bench/out
runs=3
quick=0
rev=
sections=()
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1; runs=1 ;;
    --at) rev=${2:?--at needs a revision}; shift ;;
    pipeline|app|workbook) sections+=("$1") ;;
    *) echo "usage: bash bench/run.sh [--quick] [--at REV] [pipeline] [app] [workbook]" >&2; exit 2 ;;
  esac
  shift
done
[ ${#sections[@]} -gt 0 ] || sections=(pipeline app workbook)

bash tools/setup.sh
source_dir=.
label="work tree at $(git rev-parse --short HEAD)"
if [ -n "$rev" ]; then
  commit=$(git rev-parse --short "$rev^{commit}")
  source_dir="$build/source-$commit"
  if [ ! -d "$source_dir" ]; then
    mkdir -p "$source_dir.tmp"
    git archive "$commit" | tar -x -C "$source_dir.tmp"
    mv "$source_dir.tmp" "$source_dir"
  fi
  build="$build/build-$commit"
  label="commit $commit"
fi
cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON >/dev/null
cmake --build "$build" --target bench_gen_contacts bench_line_count bench_pipeline corvane-dispatch

mkdir -p "$data" "$out"
gen="$build/bench_gen_contacts"
# The data depends only on the generators' sources: regenerate everything when they change.
stamp=$(cat bench/pipeline/gen_contacts.cpp bench/workbook/make_workbook.py | sha256sum)
if [ "$(cat "$data/.stamp" 2>/dev/null)" != "$stamp" ]; then
  rm -f "$data"/contacts-*
  echo "$stamp" > "$data/.stamp"
fi
generate() {
  local file=$1; shift
  if [ ! -f "$file" ]; then
    echo "bench: generating $file"
    "$gen" "$@" --out "$file.tmp" && mv "$file.tmp" "$file"
  fi
}
generate "$data/contacts-1m.csv" --rows 1000000
generate "$data/contacts-1m-bigfield.csv" --rows 1000000 --big-field-mb 100 --big-field-column notes
generate "$data/contacts-1m-bigemail.csv" --rows 1000000 --big-field-mb 100 --big-field-column email
generate "$data/contacts-3-200mib-email.csv" --rows 3 --big-field-mb 200 --big-field-column email
[ "$quick" = 1 ] || generate "$data/contacts-10m.csv" --rows 10000000
book="$data/contacts-100k.xlsx"
if [ ! -f "$book.json" ]; then
  echo "bench: generating $book"
  /usr/bin/python3 "bench/workbook/make_workbook.py" "$data/contacts-1m.csv" "$book.tmp" 100000
  mv "$book.tmp.json" "$book.json"
  mv "$book.tmp" "$book"
fi
sparse="$data/sparse-xfd1048576.xlsx"
if [ ! -f "$sparse" ] || [ "bench/workbook/make_sparse.py" -nt "$sparse" ]; then
  /usr/bin/python3 "bench/workbook/make_sparse.py" "$sparse.tmp" && mv "$sparse.tmp" "$sparse"
fi

extra=()
[ "$quick" = 0 ] || extra=(--skip-10m)
{
  echo "corvane benchmarks, $(date -u +%Y-%m-%dT%H:%M:%SZ), $(nproc) cores, $label"
  for section in "${sections[@]}"; do
    case "$section" in
      pipeline) /usr/bin/python3 "bench/pipeline/compare.py" --bin "$build" --data "$data" --out "$out" \
                  --runs "$runs" "${extra[@]}" ;;
      app) /usr/bin/python3 "bench/app/compare.py" --bin "$build" --data "$data" --out "$out" \
             --runs $((quick == 0 ? 7 : runs)) ;;
      workbook) /usr/bin/python3 "bench/workbook/compare.py" --bin "$build" --data "$data" --out "$out" \
                  --runs "$runs"
                /usr/bin/python3 "bench/workbook/sparse.py" --bin "$build" --data "$data" --out "$out" \
                  --runs "$runs" ;;
    esac
  done
} 2>&1 | tee "$out/results.txt"
exit "${PIPESTATUS[0]}"
