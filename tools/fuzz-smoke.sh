#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each one briefly from its seeds: a smoke run, not a campaign.
# Usage: tools/fuzz-smoke.sh [seconds per target] (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
build=${FUZZ_BUILD:-build-fuzz}
corpus=$(cd .. && pwd)/shared/corpus

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
cmake --build "$build" -j "$(nproc)"

seeds_for() {
  case "$1" in
    fuzz_csv) echo "$corpus/csv" ;;
    fuzz_xlsx) echo "$corpus/xlsx $corpus/xlsm tests/fixtures/workbook" ;;
    fuzz_zip) echo "$corpus/xlsx $corpus/ods" ;;
    fuzz_ods) echo "$corpus/ods" ;;
    fuzz_xls) echo "$corpus/xls $corpus/encrypted" ;;
    fuzz_xlsb) echo "$corpus/xlsb" ;;
    fuzz_request) echo "fuzz/app/seeds" ;;
    fuzz_update_manifest) echo "fuzz/shell/seeds/manifest" ;;
    fuzz_update_signature) echo "fuzz/shell/seeds/signature" ;;
    fuzz_update_trusted_comment) echo "fuzz/shell/seeds/trusted_comment" ;;
    fuzz_xml | fuzz_xlsx_scan) echo "$work/xml-seeds" ;;
  esac
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The XML parser's seeds are the parts of the corpus packages, unpacked here rather than kept.
python3 - "$corpus" "$work/xml-seeds" <<'PY'
import os, sys, zipfile
source, target = sys.argv[1], sys.argv[2]
os.makedirs(target, exist_ok=True)
count = 0
for folder in ("xlsx", "xlsm", "ods"):
    path = os.path.join(source, folder)
    for name in sorted(os.listdir(path)) if os.path.isdir(path) else []:
        try:
            with zipfile.ZipFile(os.path.join(path, name)) as z:
                for entry in z.infolist():
                    if entry.filename.endswith((".xml", ".rels")) and entry.file_size <= 1 << 20:
                        with open(os.path.join(target, "%05d.xml" % count), "wb") as out:
                            out.write(z.read(entry))
                        count += 1
        except (zipfile.BadZipFile, OSError, RuntimeError, NotImplementedError):
            pass
PY
status=0
for target in "$build"/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  dirs=()
  for d in $(seeds_for "$name"); do [ -d "$d" ] && dirs+=("$d"); done
  mkdir -p "$work/$name"
  echo "fuzz smoke: $name for ${seconds}s"
  # Leaks are the sanitizer test build's to find; libgsf loses a few bytes on refused files.
  if ! ASAN_OPTIONS=detect_leaks=0 "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
      -artifact_prefix="$work/$name-" -print_final_stats=0 "$work/$name" "${dirs[@]}" >"$work/$name.log" 2>&1; then
    echo "fuzz smoke: $name FAILED"; tail -40 "$work/$name.log"; status=1
  fi
done
exit $status
