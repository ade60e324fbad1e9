#!/usr/bin/env python3
"""How each model family of families.py does on recordings it was not fitted on:

- leave one package group out: for every group of the training set, each family is fitted on the
  training scenes that hold nothing of that group and scored on the scenes that hold it (a scene of
  two groups, its hits' and its background's, is scored in both folds); the folds are summed;
- the fixed held-out set, clean and through laptop microphones: fitted on every training scene
  (the only figure of the slow cnn family unless --cnn-folds);
- the learning curve: fitted on 1, 2, 4 … training groups (three draws each, scenes whose groups
  all drawn), how well the model parts the fixed held-out set's hits from its other onsets (the
  hits above the level where the others give one a minute: no threshold fitted on few groups
  blurs it), so that we see whether more packages still help.

The app's decision is replayed over the measured onsets (onsets.py): the figures of a family are
those its model would give in the app up to the cooldown's effect on the measures (an onset in the
1.5 s after a reported slap is measured here against a memory that still holds the slap).

Usage: held_out_groups.py WORK [--analyze PATH] [--families trees,monotone,cnn] [--no-curve] [--cnn-folds]
Run with /usr/bin/python3 (numpy, scikit-learn; the cnn family needs python3-torch).
"""

import argparse
import json
import os
import sys

import numpy as np

import families as fam
from onsets import Onsets, replay, tally

CURVE_DRAWS = 3


def fitted(family, onsets, train_mask):
    model = family.fit(onsets, train_mask)
    scores = family.log_odds(model, onsets)
    threshold = family.choose(onsets, train_mask, scores)
    return model, scores, threshold


def add(total, part):
    for key, values in part.items():
        cell = total.setdefault(key, [0] * len(values))
        for i, v in enumerate(values):
            cell[i] += v


def scored(family, onsets, scores, threshold, scene_indices):
    counts = family.decide(onsets, scores, threshold)
    return tally(onsets.labels, onsets.names, replay(onsets, counts), scene_indices)


def print_tables(title, results):
    """`results`: family -> (by_kind, by_level)."""
    names = list(results)
    print(f"== {title}")
    header = f"{'background':10s} {'minutes':>7s} {'hits':>5s}" + "".join(f" | {n + ' recall':>17s} {'false/min':>9s}" for n in names)
    print(header)
    print("-" * len(header))
    kinds = sorted({k for by_kind, _ in results.values() for k in by_kind})
    for kind in kinds + ["all"]:
        line = None
        for name in names:
            by_kind = results[name][0]
            cells = [by_kind[k] for k in kinds] if kind == "all" else [by_kind.get(kind, [0, 0, 0, 0.0])]
            heard, hits, false, minutes = (sum(c[i] for c in cells) for i in range(4))
            if line is None:
                line = f"{kind:10s} {minutes:7.1f} {hits:5d}"
            line += f" | {heard / max(hits, 1):17.2f} {false / max(minutes, 1e-9):9.1f}"
        print(line)
    print("recall by the hits' peak level (dBFS), in a quiet room and over the other backgrounds")
    for place in ("quiet", "loud"):
        levels = sorted({lv for _, by_level in results.values() for (p, lv) in by_level if p == place}, reverse=True)
        if levels:
            line = f"{place:10s}"
            for name in names:
                by_level = results[name][1]
                line += f" | {name}  " + "  ".join(
                    f"{lv:+.0f}: {by_level[(place, lv)][0] / max(by_level[(place, lv)][1], 1):.2f}" for lv in levels)
            print(line)
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("work")
    parser.add_argument("--analyze", default="build/tools/analyze/tamboro-analyze")
    parser.add_argument("--families", help="comma-separated names (default: every family there is)")
    parser.add_argument("--no-curve", action="store_true")
    parser.add_argument("--cnn-folds", action="store_true",
                        help="fit the slow families (the cnn) in every fold and for the curve too")
    args = parser.parse_args()

    with open(os.path.join(args.work, "labels.json")) as f:
        labels = json.load(f)
    names = sorted(labels)
    onsets = Onsets(args.work, os.path.abspath(args.analyze), labels, names)
    families = fam.all_families()
    if args.families:
        wanted = args.families.split(",")
        families = [f for f in families if f.name in wanted]
    sets = np.array([labels[n]["set"] for n in names])
    groups = [set(labels[n].get("groups", [])) for n in names]
    training = sets == "training"
    training_groups = sorted(set().union(*(g for g, t in zip(groups, training) if t)))
    print(f"{len(names)} scenes, {len(onsets.y)} onsets; training groups: {', '.join(training_groups)}", file=sys.stderr)

    logo = {f.name: ({}, {}) for f in families}
    for group in training_groups:
        held = np.array([group in g for g in groups]) & training
        train = training & ~held
        if not (onsets.subset(train) & (onsets.y == 1)).any():
            print(f"  without {group}: no training hits left; not scored", file=sys.stderr)
            continue
        for family in families:
            if getattr(family, "slow", False) and not args.cnn_folds:
                continue
            _, scores, threshold = fitted(family, onsets, onsets.subset(train))
            by_kind, by_level = scored(family, onsets, scores, threshold, np.flatnonzero(held))
            add(logo[family.name][0], by_kind)
            add(logo[family.name][1], by_level)
            heard, hits, false, minutes = (sum(c[i] for c in by_kind.values()) for i in range(4))
            print(f"  without {group:14s} {family.name:12s} recall {heard / max(hits, 1):.2f} "
                  f"false/min {false / max(minutes, 1e-9):.1f} (threshold {threshold:.2f})", file=sys.stderr)
    logo = {name: tables for name, tables in logo.items() if tables[0]}
    print_tables("leave one package group out (training set, each group scored by models fitted without it)", logo)

    whole = {f.name: fitted(f, onsets, onsets.subset(training)) for f in families}
    for set_name in ("training", "held-out", "held-out-laptop"):
        in_set = sets == set_name
        if not in_set.any():
            continue
        results = {}
        for family in families:
            _, scores, threshold = whole[family.name]
            results[family.name] = scored(family, onsets, scores, threshold, np.flatnonzero(in_set))
        print_tables(f"{set_name} set, fitted on the whole training set", results)

    if args.no_curve:
        return
    rng = np.random.default_rng(0)
    heldout = np.isin(sets, ["held-out", "held-out-laptop"])
    in_heldout = onsets.subset(heldout)
    minutes = fam.false_minutes(onsets, in_heldout)
    print("== learning curve: fitted on n training groups (the mean of three draws), the share of the fixed "
          "held-out set's hits (clean and laptop) whose onset scores above the level where its other "
          "onsets give one a minute")
    sizes = sorted({min(2 ** k, len(training_groups)) for k in range(0, 8)})
    for family in families:
        if getattr(family, "slow", False) and not args.cnn_folds:
            continue
        line = f"{family.name:12s}"
        for n in sizes:
            recalls = []
            for _ in range(1 if n == len(training_groups) else CURVE_DRAWS):
                drawn = set(rng.choice(training_groups, size=n, replace=False))
                train = training & np.array([bool(g) and g <= drawn for g in groups])
                if not (onsets.subset(train) & (onsets.y == 1)).any():
                    continue
                scores = family.log_odds(family.fit(onsets, onsets.subset(train)), onsets)
                negatives = np.sort(scores[in_heldout & (onsets.y == 0) & fam.loud_enough(onsets)])[::-1]
                level = negatives[min(int(minutes), len(negatives) - 1)]
                hits = in_heldout & (onsets.y == 1) & fam.loud_enough(onsets)
                recalls.append(float((scores[hits] > level).sum()) / max(int(hits.sum()), 1))
            if recalls:
                line += f" | {n:2d}: {np.mean(recalls):.2f}"
        print(line)


if __name__ == "__main__":
    main()
