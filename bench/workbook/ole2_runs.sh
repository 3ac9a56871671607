#!/usr/bin/env bash
# Compound files opened by many runs at once: ROUNDS rounds (100), each a fresh driver with 20
# run_process calls at once on .xls and password-protected .xls/.xlsx/.xlsb files. A round fails on a
# crash, a wrong answer or anything on standard error.
# usage: bash bench/workbook/ole2_runs.sh [DRIVER] [ROUNDS]
set -u
root="$(cd "$(dirname "$0")/../.." && pwd)"
bin=${1:-$root/build/corvane-dispatch}
rounds=${2:-100}
corpus="$root/../shared/corpus"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
files=("$corpus/xls/SampleSS.xls" "$corpus/encrypted/password.xls" "$corpus/encrypted/protected_passtika.xlsx"
       "$corpus/encrypted/encrypted.xlsb")
bad=0
for r in $(seq 1 "$rounds"); do
    input=""
    for i in $(seq 1 20); do
        f=${files[$((i % 4))]}
        input+="{\"id\":$i,\"cmd\":\"run_process\",\"args\":{\"request\":{\"input_path\":\"$f\",\"output_path\":\"$tmp/o$i.csv\",\"column\":\"Test spreadsheet\",\"format\":\"generic\",\"algorithm\":\"sha256\",\"remove_other_columns\":false,\"sheet\":null}}}"$'\n'
    done
    answers=$(printf '%s' "$input" | "$bin" 2>"$tmp/stderr")
    rc=$?
    ok=$(grep -c '"ok":{"total_rows":3' <<<"$answers")
    protected=$(grep -c 'password-protected' <<<"$answers")
    if [ "$rc" -ne 0 ] || [ "$ok" -ne 5 ] || [ "$protected" -ne 15 ] || [ -s "$tmp/stderr" ]; then
        bad=$((bad + 1))
        echo "round $r: exit $rc, $ok sheets read, $protected password answers"
    fi
done
echo "rounds=$rounds failed=$bad"
