#!/usr/bin/env python3
"""Trains the smart analysis's classifier on the training scenes of the corpus and writes it as
code (src/detector/mic/smart_model.h).

Every onset loud enough to count is measured by `tamboro-analyze --analysis smart --onsets`
(nothing counts there, so no cooldown hides an onset). An onset from 30 ms before a hit's onset
to 50 ms after it is a slap; one more than 300 ms from every hit is not; the rest are left out,
as evaluate.py scores them. A logistic regression with an L2 penalty is fitted on the
standardised measures, with both classes weighted equally, by Newton's method (deterministic: the
same data give the same weights). The decision threshold is the lowest log-odds at which the
onsets of the training backgrounds other than the desktop's sounds and the quiet room give at most
TARGET_FALSE_PER_MINUTE false onsets a minute: a margin below the goal of one a minute, since
cooldowns and the held-out set's other sounds move the figure.

Usage: train.py WORK [--analyze PATH] [--out src/detector/mic/smart_model.h] [--report]
Needs numpy (python3-numpy, from scripts/install-tool-deps.sh).
"""

import argparse
import json
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import numpy as np

EARLY = 0.030
LATE = 0.050
HIT_SPAN = 0.300
# The measuring sensitivity: every onset with some loudness is measured, as a sensitive setting
# would let through.
MEASURING_SENSITIVITY = "0.01"
PENALTY = 1.0  # L2, on the standardised weights
TARGET_FALSE_PER_MINUTE = 0.5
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
    rows, ys, kinds, feature_names = [], [], [], None
    minutes = {}
    for name, onsets in zip(names, results):
        scene = labels[name]
        hits = [h["time"] for h in scene["hits"]]
        minutes[scene["kind"]] = minutes.get(scene["kind"], 0.0) + (scene["seconds"] - HIT_SPAN * len(hits)) / 60.0
        for onset in onsets:
            y = label(onset["time"], hits)
            if y is None:
                continue
            features = onset["features"]
            if feature_names is None:
                feature_names = [k for k in features if k != "score"]
            rows.append([features[k] for k in feature_names])
            ys.append(y)
            kinds.append(scene["kind"])
    return np.array(rows, dtype=np.float64), np.array(ys, dtype=np.float64), np.array(kinds), feature_names, minutes


def fit_logistic(x, y):
    """Weights and bias of an L2-penalised, class-balanced logistic regression (Newton's method)."""
    n, d = x.shape
    weight_of = np.where(y == 1, 0.5 / max(y.sum(), 1), 0.5 / max((1 - y).sum(), 1)) * n
    design = np.hstack([x, np.ones((n, 1))])
    beta = np.zeros(d + 1)
    penalty = np.full(d + 1, PENALTY)
    penalty[-1] = 0.0
    for _ in range(100):
        p = 1.0 / (1.0 + np.exp(-(design @ beta)))
        gradient = design.T @ (weight_of * (p - y)) + penalty * beta
        hessian = (design * (weight_of * p * (1 - p))[:, None]).T @ design + np.diag(penalty)
        step = np.linalg.solve(hessian, gradient)
        beta -= step
        if np.max(np.abs(step)) < 1e-9:
            break
    return beta[:-1], beta[-1]


def choose_threshold(scores, y, kinds, minutes):
    """The lowest threshold whose false onsets on the threshold kinds stay within the target."""
    negatives = np.sort(scores[(y == 0) & np.isin(kinds, THRESHOLD_KINDS)])[::-1]
    budget = int(TARGET_FALSE_PER_MINUTE * sum(minutes.get(k, 0.0) for k in THRESHOLD_KINDS))
    if budget >= len(negatives):
        return float(negatives[-1]) - 1e-3 if len(negatives) else 0.0
    return float(negatives[budget])


def report(scores, y, kinds, minutes, threshold, title):
    print(title, file=sys.stderr)
    for kind in sorted(set(kinds)):
        mask = kinds == kind
        positives = mask & (y == 1)
        negatives = mask & (y == 0)
        recall = (scores[positives] > threshold).mean() if positives.any() else float("nan")
        false_per_minute = (scores[negatives] > threshold).sum() / max(minutes.get(kind, 0.0), 1e-9)
        print(f"  {kind:8s} onsets {mask.sum():6d}  hit onsets {positives.sum():4d}  "
              f"recall {recall:.2f}  false onsets/min {false_per_minute:.1f}", file=sys.stderr)


def write_model(path, names, means, scales, weights, bias, threshold):
    def floats(values):
        return ", ".join(f"{v:.7g}f" for v in values)

    quoted = ", ".join(f'"{n}"' for n in names)
    text = f"""#pragma once
// Written by tools/corpus/train.py from the training scenes of tools/corpus; do not edit by hand.
// Rerun the script to change it. A logistic regression over the onset shape of smart_analysis.h:
// log-odds = bias + sum of weight × (value - mean) / scale; a slap above the threshold.

#include <array>
#include <string_view>

namespace tamboro::smart_model {{

// clang-format off
inline constexpr std::array<std::string_view, {len(names)}> kNames = {{{quoted}}};
inline constexpr std::array<float, {len(names)}> kMeans = {{{floats(means)}}};
inline constexpr std::array<float, {len(names)}> kScales = {{{floats(scales)}}};
inline constexpr std::array<float, {len(names)}> kWeights = {{{floats(weights)}}};
// clang-format on
inline constexpr float kBias = {bias:.7g}f;
inline constexpr float kThreshold = {threshold:.7g}f;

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
    x, y, kinds, names, minutes = collect(args.work, args.analyze, labels, "training")
    means = x.mean(axis=0)
    scales = x.std(axis=0)
    scales[scales == 0] = 1.0
    standard = (x - means) / scales
    weights, bias = fit_logistic(standard, y)
    scores = standard @ weights + bias
    threshold = choose_threshold(scores, y, kinds, minutes)
    report(scores, y, kinds, minutes, threshold, f"training onsets, threshold {threshold:.3f}:")
    for name, w in sorted(zip(names, weights), key=lambda nw: -abs(nw[1])):
        print(f"  {name:16s} {w:+.3f}", file=sys.stderr)

    if any(s.get("set") == "held-out" for s in labels.values()):
        hx, hy, hkinds, _, hminutes = collect(args.work, args.analyze, labels, "held-out")
        if len(hx):
            report(((hx - means) / scales) @ weights + bias, hy, hkinds, hminutes, threshold,
                   "held-out onsets:")
    write_model(args.out, names, means, scales, weights, bias, threshold)
    print(f"wrote {args.out}", file=sys.stderr)


if __name__ == "__main__":
    main()
