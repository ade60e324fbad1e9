#!/usr/bin/env python3
"""Trains the smart analysis's classifier on the training scenes of the corpus and writes it as
code (src/detector/mic/smart_model.h).

Every onset loud enough to count is measured by `tamboro-analyze --analysis smart --onsets`
(nothing counts there, so no cooldown hides an onset). The first onset from 30 ms before a hit's
onset to 50 ms after it is a slap; one more than 300 ms from every hit is not; the rest are left
out, as evaluate.py scores them. The classifier is a gradient-boosted ensemble of shallow
regression trees (scikit-learn, with a fixed seed: the same data give the same trees), both classes
weighted equally, with large leaves and row subsampling so that it learns what slaps share rather
than the training recordings. The decision threshold is the lowest log-odds at which the training
onsets of speech, music and typing give at most TARGET_FALSE_PER_MINUTE false onsets a minute: a
margin below the goal of one a minute, since sounds the training never heard move the figure.

With held-out scenes in WORK it also prints the same figures for them, measured with the model
trained on the training set alone.

Usage: train.py WORK [--analyze PATH] [--out src/detector/mic/smart_model.h]
Needs numpy and scikit-learn (python3-numpy, python3-sklearn; scripts/install-tool-deps.sh).
"""

import argparse
import json
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import numpy as np
from sklearn.ensemble import GradientBoostingClassifier

EARLY = 0.030
LATE = 0.050
HIT_SPAN = 0.300
# The measuring sensitivity: every onset with some loudness is measured, as a sensitive setting
# would let through.
MEASURING_SENSITIVITY = "0.01"
TREES = dict(n_estimators=200, max_depth=3, learning_rate=0.05, subsample=0.5,
             min_samples_leaf=100, random_state=0)
TARGET_FALSE_PER_MINUTE = 0.5
# An onset out of a quiet moment that counts whatever the trees say (smart_analysis.cpp: the
# kAlone constants): the threshold is chosen on the others.
ALONE = dict(bandStandOutDb=20.0, standOutDb=10.0)
ALONE_JUMP_DB = 30.0
ALONE_PERIODICITY = 0.5
NEAR_FULL_SCALE = 0.8
# Backgrounds whose false onsets set the threshold.
THRESHOLD_KINDS = ("speech", "music", "typing")


def measured_onsets(analyze, path):
    command = [analyze, "--json", "--onsets", "--analysis", "smart", "--sensitivity",
               MEASURING_SENSITIVITY, path]
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    return [json.loads(line) for line in out.splitlines() if line.strip()]


def label(onset_time, hits):
    """1 for a hit's onset, 0 for anything away from the hits, None in between."""
    near = False
    for hit in hits:
        if hit - EARLY <= onset_time <= hit + LATE:
            return 1
        if abs(onset_time - hit) < HIT_SPAN:
            near = True
    return None if near else 0


def collect(work, analyze, labels, scene_set):
    names = [n for n, s in labels.items() if s.get("set", "training") == scene_set]
    with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        results = pool.map(lambda n: measured_onsets(analyze, os.path.join(work, "scenes", n + ".wav")), names)
    rows, ys, kinds, hit_ids, peaks, feature_names = [], [], [], [], [], None
    minutes, hit_count = {}, {}
    for name, onsets in zip(names, results):
        scene = labels[name]
        hits = [h["time"] for h in scene["hits"]]
        minutes[scene["kind"]] = minutes.get(scene["kind"], 0.0) + (scene["seconds"] - HIT_SPAN * len(hits)) / 60.0
        hit_count[scene["kind"]] = hit_count.get(scene["kind"], 0) + len(hits)
        labelled = set()
        for onset in onsets:
            y = label(onset["time"], hits)
            if y is None:
                continue
            hit = None
            if y == 1:
                hit = (name, min(range(len(hits)), key=lambda i: abs(hits[i] - onset["time"])))
                if hit in labelled:  # a later onset of the same hit: neither a slap nor not
                    continue
                labelled.add(hit)
            features = onset["features"]
            if feature_names is None:
                feature_names = [k for k in features if k != "score"]
            rows.append([features[k] for k in feature_names])
            ys.append(y)
            kinds.append(scene["kind"])
            hit_ids.append(hit)
            peaks.append(onset["peak"])
    return (np.array(rows, dtype=np.float64), np.array(ys, dtype=np.float64), np.array(kinds),
            feature_names, minutes, hit_count, np.array(peaks, dtype=np.float64))


def fit_trees(x, y):
    weights = np.where(y == 1, 0.5 / max(y.sum(), 1), 0.5 / max((1 - y).sum(), 1)) * len(y)
    model = GradientBoostingClassifier(**TREES)
    model.fit(x, y, sample_weight=weights)
    return model


def stands_alone(x, peaks, names):
    column = {n: i for i, n in enumerate(names)}
    stands_out = np.ones(len(x), dtype=bool)
    for name, least in ALONE.items():
        stands_out &= x[:, column[name]] >= least
    stands_out |= peaks >= NEAR_FULL_SCALE
    return (stands_out & (x[:, column["jumpDb"]] >= ALONE_JUMP_DB)
            & (x[:, column["periodicity"]] <= ALONE_PERIODICITY))


def choose_threshold(scores, y, kinds, minutes, alone):
    """The lowest threshold whose false onsets on the threshold kinds stay within the target, those
    that stand alone (and count whatever the threshold) left out."""
    budget = int(TARGET_FALSE_PER_MINUTE * sum(minutes.get(k, 0.0) for k in THRESHOLD_KINDS))
    negatives = np.sort(scores[(y == 0) & np.isin(kinds, THRESHOLD_KINDS) & ~alone])[::-1]
    if budget >= len(negatives):
        return float(negatives[-1]) - 1e-3 if len(negatives) else 0.0
    return float(negatives[budget])


def report(scores, alone, y, kinds, minutes, hit_count, threshold, title):
    """Hits whose first onset counts, and false onsets a minute, per kind (no cooldown, every
    onset measured: evaluate.py gives the app's figures)."""
    print(title, file=sys.stderr)
    counts = (scores > threshold) | alone
    for kind in sorted(set(kinds)):
        mask = kinds == kind
        heard = (counts & mask & (y == 1)).sum()
        false_per_minute = (counts & mask & (y == 0)).sum() / max(minutes.get(kind, 0.0), 1e-9)
        print(f"  {kind:8s} hits heard {heard / max(hit_count.get(kind, 1), 1):.2f}  "
              f"false onsets/min {false_per_minute:.1f}", file=sys.stderr)


def literal(value):
    """A float literal of C++ (9 significant digits keep every float)."""
    text = f"{value:.9g}"
    return text + ("f" if any(c in text for c in ".e") else ".0f")


def tree_nodes(model):
    """Every tree's nodes in one list (feature -1 for a leaf, whose value carries the learning
    rate), and where each tree starts."""
    nodes, roots = [], []
    for estimator in model.estimators_[:, 0]:
        tree = estimator.tree_
        base = len(nodes)
        roots.append(base)
        for i in range(tree.node_count):
            leaf = tree.children_left[i] == -1
            nodes.append((-1 if leaf else int(tree.feature[i]),
                          0.0 if leaf else float(tree.threshold[i]),
                          0 if leaf else base + int(tree.children_left[i]),
                          0 if leaf else base + int(tree.children_right[i]),
                          float(model.learning_rate * tree.value[i][0][0]) if leaf else 0.0))
    return nodes, roots


def write_model(path, names, model, threshold):
    nodes, roots = tree_nodes(model)
    initial = float(model._raw_predict_init(np.zeros((1, len(names))))[0, 0])
    quoted = ", ".join(f'"{n}"' for n in names)
    node_lines = "\n".join(f"    {{{f}, {literal(t)}, {l}, {r}, {literal(v)}}}," for f, t, l, r, v in nodes)
    text = f"""#pragma once
// Written by tools/corpus/train.py from the training scenes of tools/corpus; do not edit by hand.
// Rerun the script to change it. Gradient-boosted regression trees over the onset shape of
// smart_analysis.h: log-odds = kInitial + the leaf each tree reaches (go left when the measure is
// at most the node's threshold); a slap above kThreshold.

#include <array>
#include <cstdint>
#include <string_view>

namespace tamboro::smart_model {{

struct Node {{
  std::int8_t feature;  // -1: a leaf
  float threshold;
  std::uint16_t left;
  std::uint16_t right;
  float value;  // a leaf's share of the log-odds
}};

// clang-format off
inline constexpr std::array<std::string_view, {len(names)}> kNames = {{{quoted}}};
inline constexpr std::array<std::uint16_t, {len(roots)}> kRoots = {{{", ".join(str(r) for r in roots)}}};
inline constexpr std::array<Node, {len(nodes)}> kNodes = {{{{
{node_lines}
}}}};
// clang-format on
inline constexpr float kInitial = {literal(initial)};
inline constexpr float kThreshold = {literal(threshold)};

}}  // namespace tamboro::smart_model
"""
    partial = path + ".partial"
    with open(partial, "w") as out:
        out.write(text)
    os.replace(partial, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("work")
    parser.add_argument("--analyze", default="build/tools/analyze/tamboro-analyze")
    parser.add_argument("--out", default="src/detector/mic/smart_model.h")
    args = parser.parse_args()

    with open(os.path.join(args.work, "labels.json")) as f:
        labels = json.load(f)
    x, y, kinds, names, minutes, hit_count, peaks = collect(args.work, args.analyze, labels, "training")
    model = fit_trees(x, y)
    scores = model.decision_function(x)
    alone = stands_alone(x, peaks, names)
    threshold = choose_threshold(scores, y, kinds, minutes, alone)
    report(scores, alone, y, kinds, minutes, hit_count, threshold, f"training, threshold {threshold:.3f}:")
    ranked = sorted(zip(model.feature_importances_, names), reverse=True)
    print("  importance: " + ", ".join(f"{n} {v:.2f}" for v, n in ranked), file=sys.stderr)

    if any(s.get("set") == "held-out" for s in labels.values()):
        hx, hy, hkinds, _, hminutes, hcount, hpeaks = collect(args.work, args.analyze, labels, "held-out")
        if len(hx):
            report(model.decision_function(hx), stands_alone(hx, hpeaks, names), hy, hkinds, hminutes, hcount,
                   threshold, "held-out:")
    write_model(args.out, names, model, threshold)
    print(f"wrote {args.out}", file=sys.stderr)


if __name__ == "__main__":
    main()
