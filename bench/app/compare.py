"""Command-surface benchmark: the processing run of the 1M-row file through the headless driver
corvane-dispatch (JSON lines in, answer and progress events out) next to process_file called directly
by bench_pipeline, runs interleaved so both see the same machine state.

usage: /usr/bin/python3 bench/app/compare.py --bin BUILD_DIR --data DATA_DIR --out OUT_DIR [--runs N]
"""

import argparse
import json
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "pipeline"))
import measure as m  # noqa: E402


def read_answers(path):
    """The driver's output lines: (answers, number of progress events, last progress payload)."""
    answers, events, last = [], 0, None
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            message = json.loads(line)
            if isinstance(message, dict) and message.get("event") == "process-progress":
                events += 1
                last = message
            else:
                answers.append(message)
    return answers, events, last


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    args.bin, args.data, args.out = (os.path.abspath(p) for p in (args.bin, args.data, args.out))

    bench = os.path.join(args.bin, "bench_pipeline")
    dispatch = os.path.join(args.bin, "corvane-dispatch")
    one_m = os.path.join(args.data, "contacts-1m.csv")
    m.require(bench, "build target bench_pipeline")
    m.require(dispatch, "build target corvane-dispatch")
    m.require(one_m, "generated data")
    os.makedirs(args.out, exist_ok=True)

    direct_out = os.path.join(args.out, "direct-1m.csv")
    driven_out = os.path.join(args.out, "dispatch-1m.csv")
    request = {"input_path": one_m, "output_path": driven_out, "column": "email", "format": "email",
               "algorithm": "sha256", "remove_other_columns": False, "sheet": None}
    commands = os.path.join(args.out, "dispatch-commands.jsonl")
    with open(commands, "w") as f:
        f.write(json.dumps({"id": 1, "cmd": "run_process", "args": {"request": request}}) + "\n")
    answers_path = os.path.join(args.out, "dispatch-answers.jsonl")

    m.header("processing run, 1M rows, direct call against the command surface (interleaved, %d runs each)"
             % args.runs)
    direct_runs, driven_runs = [], []
    for _ in range(args.runs):
        direct_runs.append(m.run_once([bench, "process", one_m, "--column", "email", "--out", direct_out],
                                      fresh=[direct_out]))
        driven_runs.append(m.run_once([dispatch], stdin_path=commands, stdout_path=answers_path,
                                      fresh=[driven_out]))
    answers, events, last = read_answers(answers_path)
    direct = m.Measurement("process_file direct", direct_runs)
    driven = m.Measurement("corvane-dispatch run_process", driven_runs)
    direct.show()
    driven.show()
    print("    driver answered: %s" % json.dumps(answers)[:400])
    print("    progress events: %d, last: %s" % (events, json.dumps(last)))
    same = open(direct_out, "rb").read() == open(driven_out, "rb").read()
    print("    outputs identical: %s" % same)
    overhead = driven.wall / direct.wall - 1
    print("  command surface adds %+.1f%% wall time (median of %d)   target <= 5%%: %s" %
          (100 * overhead, args.runs, m.verdict(overhead <= 0.05)))
    print("  and %+.1f%% CPU time (user + system)" % (100 * (driven.cpu / direct.cpu - 1)))
    # The target is smaller than this machine's run-to-run spread; the fastest runs are the least disturbed.
    print("  fastest runs: %.3f s against %.3f s, %+.1f%%" %
          (min(driven.walls), min(direct.walls), 100 * (min(driven.walls) / min(direct.walls) - 1)), flush=True)
    spread = statistics.pstdev(direct.walls) / direct.wall
    print("  run-to-run spread of the direct call: %.1f%%" % (100 * spread), flush=True)


if __name__ == "__main__":
    try:
        main()
    except m.Failed as failure:
        sys.exit("bench: %s" % failure)
