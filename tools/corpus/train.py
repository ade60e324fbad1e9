#!/usr/bin/env python3
"""Fits the smart analysis's model on every training scene of the corpus and writes it as code
(src/detector/mic/generated/smart_model.h).

The model is the "trees" family of families.py, the one held_out_groups.py found best on package
groups it was not fitted on: 200 boosted trees of depth 3 over every measure of an onset's shape. Its threshold is the lowest log-odds at which the training onsets away
from the hits give half a false onset a minute. The rule for an onset that stands alone (counted
whatever the model says) is written beside it, from the same constants the figures were measured
with. The onsets are those of onsets.py, measured by the built tamboro-analyze; the same scenes
give the same model.

Usage: train.py WORK [--analyze PATH] [--out src/detector/mic/generated/smart_model.h]
Run with /usr/bin/python3 (numpy, scikit-learn; scripts/install-tool-deps.sh).
"""

import argparse
import json
import os
import sys

import numpy as np

import families as fam
from onsets import Onsets

HERE = os.path.dirname(os.path.abspath(__file__))


def literal(value):
    """A float literal of C++ (9 significant digits keep every float)."""
    text = f"{float(value):.9g}"
    return text + ("f" if any(c in text for c in ".e") else ".0f")


def tree_nodes(model):
    """Every tree's nodes in one list (measure -1 for a leaf, whose value already carries the
    learning rate) and where each tree starts; go left when the measure is at most the threshold."""
    nodes, roots = [], []
    for (predictor,) in model._predictors:
        base = len(nodes)
        roots.append(base)
        for node in predictor.nodes:
            leaf = bool(node["is_leaf"])
            nodes.append((-1 if leaf else int(node["feature_idx"]),
                          0.0 if leaf else float(node["num_threshold"]),
                          0 if leaf else base + int(node["left"]),
                          0 if leaf else base + int(node["right"]),
                          float(node["value"]) if leaf else 0.0))
    return nodes, roots, float(np.ravel(model._baseline_prediction)[0])


def log_odds_of(nodes, roots, initial, x):
    """What the C++ side computes, in single precision: checks the export against scikit-learn."""
    out = np.full(len(x), np.float32(initial), dtype=np.float32)
    for root in roots:
        for i, row in enumerate(x.astype(np.float32)):
            n = root
            while nodes[n][0] >= 0:
                n = nodes[n][2] if row[nodes[n][0]] <= np.float32(nodes[n][1]) else nodes[n][3]
            out[i] += np.float32(nodes[n][4])
    return out


def write_model(path, names, nodes, roots, initial, threshold, scenes):
    quoted = ", ".join(f'"{n}"' for n in names)
    node_lines = "\n".join(f"    {{{f}, {literal(t)}, {l}, {r}, {literal(v)}}}," for f, t, l, r, v in nodes)
    text = f"""#pragma once
// Generated: written by tools/corpus/train.py from the {scenes} training scenes of tools/corpus
// (the training packages of its packages.txt); do not edit by hand, rerun the script.
// The smart analysis's model: boosted trees over the measures of an onset's shape (kMeasures, by
// their names in smart_analysis.h). The log-odds of a slap are kInitial plus the leaf each tree
// reaches (go left when the measure is at most the node's threshold); a slap above kThreshold, or
// an onset that stands alone: kAloneJumpDb above the 40 ms before it, a periodicity of at most
// kAlonePeriodicity, and either kAloneStandOutDb above the loudest of the 1.5 s before and
// kAloneBandStandOutDb above their onsets in some octave, or a peak near full scale (levels.h).

#include <array>
#include <cstdint>
#include <string_view>

namespace tamboro::smart_model {{

struct Node {{
  std::int8_t measure;  // an index into kMeasures; -1: a leaf
  float threshold;
  std::uint16_t left;
  std::uint16_t right;
  float value;  // a leaf's share of the log-odds
}};

// clang-format off
inline constexpr std::array<std::string_view, {len(names)}> kMeasures = {{{quoted}}};
inline constexpr std::array<std::uint16_t, {len(roots)}> kRoots = {{{", ".join(str(r) for r in roots)}}};
inline constexpr std::array<Node, {len(nodes)}> kNodes = {{{{
{node_lines}
}}}};
// clang-format on
inline constexpr float kInitial = {literal(initial)};
inline constexpr float kThreshold = {literal(threshold)};
inline constexpr float kAloneJumpDb = {literal(fam.ALONE_JUMP_DB)};
inline constexpr float kAlonePeriodicity = {literal(fam.ALONE_PERIODICITY)};
inline constexpr float kAloneStandOutDb = {literal(fam.ALONE_STAND_OUT_DB)};
inline constexpr float kAloneBandStandOutDb = {literal(fam.ALONE_BAND_STAND_OUT_DB)};

}}  // namespace tamboro::smart_model
"""
    partial = path + ".partial"
    with open(partial, "w") as out:
        out.write(text)
    os.replace(partial, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("work")
    parser.add_argument("--analyze", default=os.path.join(HERE, "../../build/tools/analyze/tamboro-analyze"))
    parser.add_argument("--out", default=os.path.join(HERE, "../../src/detector/mic/generated/smart_model.h"))
    args = parser.parse_args()

    with open(os.path.join(args.work, "labels.json")) as f:
        labels = json.load(f)
    names = sorted(n for n, s in labels.items() if s["set"] == "training")
    onsets = Onsets(args.work, os.path.abspath(args.analyze), labels, names)
    family = fam.Trees()
    every = np.ones(len(onsets.y), dtype=bool)
    model = family.fit(onsets, every)
    scores = family.log_odds(model, onsets)
    threshold = family.choose(onsets, every, scores)
    nodes, roots, initial = tree_nodes(model)
    x = onsets.features
    sample = np.arange(0, len(x), max(1, len(x) // 2000))
    drift = np.max(np.abs(log_odds_of(nodes, roots, initial, x[sample]) - scores[sample]))
    if drift > 1e-3:
        sys.exit(f"train.py: the exported trees differ from the fitted ones by {drift}")
    print(f"  {len(roots)} trees, {len(nodes)} nodes, threshold {threshold:.3f}", file=sys.stderr)
    write_model(args.out, onsets.feature_names, nodes, roots, initial, threshold, len(names))
    print(f"wrote {args.out}", file=sys.stderr)


if __name__ == "__main__":
    main()
