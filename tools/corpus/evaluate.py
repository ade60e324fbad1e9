#!/usr/bin/env python3
"""Runs tamboro-analyze over the corpus of make_corpus.py with each microphone analysis and prints,
per background kind, the share of hits heard (recall) and the false triggers per minute of audio
outside the hits.

A hit counts as heard when a slap is reported from 30 ms before its onset (the buffer that holds
the onset starts before it) to 50 ms after. Every other report is a false trigger; the minutes
they are counted over leave out 300 ms from each hit's onset.

The training and the held-out set (labels.json's "set") each get their own table: the held-out
scenes are made of recordings that no decision was fitted on.

Usage: evaluate.py WORK [--analyze PATH] [--analyses classic,strict,smart] [--set training|held-out|held-out-laptop]
                   [--sensitivity S] [--extra "MORE OPTIONS"] [--scenes]
"""

import argparse
import json
import os
import shlex
import subprocess
import sys
from collections import OrderedDict
from concurrent.futures import ThreadPoolExecutor

EARLY = 0.030
LATE = 0.050
HIT_SPAN = 0.300
SETS = ["training", "held-out", "held-out-laptop"]


def reported_times(analyze, path, analysis, extra):
    command = [analyze, "--json", "--analysis", analysis, *extra, path]
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    return [json.loads(line)["time"] for line in out.splitlines() if line.strip()]


def score(times, scene, levels=None):
    """Heard hits, hits, false triggers, minutes without hits; `levels` collects per hit level."""
    onsets = [hit["time"] for hit in scene["hits"]]
    heard = set()
    false_triggers = 0
    for t in times:
        match = next((i for i, onset in enumerate(onsets) if onset - EARLY <= t <= onset + LATE), None)
        if match is None:
            false_triggers += 1
        else:
            heard.add(match)
    free_minutes = (scene["seconds"] - HIT_SPAN * len(onsets)) / 60.0
    if levels is not None:
        for i, hit in enumerate(scene["hits"]):
            counts = levels.setdefault(hit["peakDb"], [0, 0])
            counts[0] += i in heard
            counts[1] += 1
    return len(heard), len(onsets), false_triggers, free_minutes


def print_table(scenes, analyses, results):
    """The per-kind rows, "all", and the recall per hit level of `scenes` (name -> labels)."""
    # kind -> analysis -> [heard, hits, false, minutes]
    totals = OrderedDict()
    # analysis -> background kind ("quiet" or "loud": any other) -> hit peak level -> [heard, hits]
    by_level = {a: {"quiet": {}, "loud": {}} for a in analyses}
    for name, scene in scenes.items():
        for analysis in analyses:
            levels = by_level[analysis]["quiet" if scene["kind"] == "quiet" else "loud"]
            sums = totals.setdefault(scene["kind"], OrderedDict()).setdefault(analysis, [0, 0, 0, 0.0])
            for i, value in enumerate(score(results[name][analysis], scene, levels)):
                sums[i] += value

    header = f"{'background':10s} {'minutes':>7s} {'hits':>5s}"
    for analysis in analyses:
        header += f" | {analysis + ' recall':>15s} {'false/min':>9s}"
    print(header)
    print("-" * len(header))
    overall = {a: [0, 0, 0, 0.0] for a in analyses}
    for kind, by_analysis in list(totals.items()) + [("all", overall)]:
        first = by_analysis[analyses[0]]
        line = f"{kind:10s} {first[3]:7.1f} {first[1]:5d}"
        for analysis in analyses:
            heard, hits, false, minutes = by_analysis[analysis]
            if kind != "all":
                for i, value in enumerate(by_analysis[analysis]):
                    overall[analysis][i] += value
            line += f" | {heard / hits:15.2f} {false / minutes:9.1f}"
        print(line)

    print()
    print("recall by the hits' peak level (dBFS), in a quiet room and over the other backgrounds")
    for place in ("quiet", "loud"):
        levels = sorted(by_level[analyses[0]][place], reverse=True)
        if not levels:
            continue
        line = f"{place:10s}"
        for analysis in analyses:
            cells = []
            for level in levels:
                heard, hits = by_level[analysis][place][level]
                cells.append(f"{level:+.0f}: {heard / hits:.2f}")
            line += f" | {analysis}  " + "  ".join(cells)
        print(line)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("work")
    parser.add_argument("--analyze", default="build/tools/analyze/tamboro-analyze")
    parser.add_argument("--analyses", default="classic,strict,smart")
    parser.add_argument("--set", choices=SETS, help="only the scenes of this set (default: each set in turn)")
    parser.add_argument("--sensitivity", help="passed on to tamboro-analyze")
    parser.add_argument("--extra", default="", help="more options for tamboro-analyze, in one argument")
    parser.add_argument("--scenes", action="store_true", help="a line per scene too")
    args = parser.parse_args()

    with open(os.path.join(args.work, "labels.json")) as f:
        labels = json.load(f)
    extra = (["--sensitivity", args.sensitivity] if args.sensitivity else []) + shlex.split(args.extra)
    analyses = args.analyses.split(",")

    # set -> scene name -> labels; scenes made before there were sets are training scenes
    by_set = OrderedDict((s, OrderedDict()) for s in SETS)
    for name, scene in labels.items():
        by_set.setdefault(scene.get("set", "training"), OrderedDict())[name] = scene
    if args.set:
        by_set = OrderedDict([(args.set, by_set[args.set])])

    first = True
    for set_name, scenes in by_set.items():
        if not scenes:
            continue
        # scene name -> analysis -> reported slap times
        jobs = [(name, a) for name in scenes for a in analyses]
        with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            times = pool.map(lambda job: reported_times(args.analyze, os.path.join(args.work, "scenes", job[0] + ".wav"),
                                                        job[1], extra), jobs)
        results = {}
        for (name, analysis), reported in zip(jobs, times):
            results.setdefault(name, {})[analysis] = reported
        for name, scene in scenes.items():
            if args.scenes:
                row = []
                for analysis in analyses:
                    heard, hits, false, _ = score(results[name][analysis], scene)
                    row.append(f"{analysis} {heard}/{hits} heard, {false} false")
                print(f"{name:40s} " + "; ".join(row), file=sys.stderr)
        if not first:
            print()
        first = False
        minutes = sum(scene["seconds"] for scene in scenes.values()) / 60.0
        print(f"== {set_name} set: {len(scenes)} scenes, {minutes:.1f} minutes")
        print_table(scenes, analyses, results)


if __name__ == "__main__":
    main()
