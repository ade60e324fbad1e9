"""The "cnn" family of families.py: onset_net.py's network over each onset's log-mel patch.

The patches are cut once per set of onsets from the scenes' samples. Fitting takes minutes (it
needs python3-torch), so held_out_groups.py scores this family on the fixed held-out set only
unless asked for every fold (--cnn-folds).
"""

import os

import numpy as np

import onset_net
from families import Family, training_rows


class OnsetNet(Family):
    name = "cnn"
    slow = True

    def __init__(self):
        self._patches = {}

    def patches(self, onsets):
        key = id(onsets)
        if key not in self._patches:
            out = np.zeros((len(onsets.y), onset_net.BANDS, onset_net.FRAMES), dtype=np.float32)
            for index, name in enumerate(onsets.names):
                rows = np.flatnonzero(onsets.scene == index)
                if not len(rows):
                    continue
                samples, rate = onset_net.read_wav(os.path.join(onsets.work, "scenes", name + ".wav"))
                spans = [onset_net.span(samples, rate, int(round(onsets.time[i] * rate))) for i in rows]
                out[rows] = onset_net.patches_of_spans(spans, rate)
            self._patches[key] = out
        return self._patches[key]

    def fit(self, onsets, mask):
        rows, y, weights = training_rows(onsets, mask)
        return onset_net.train(self.patches(onsets)[rows], y)

    def log_odds(self, model, onsets):
        return onset_net.log_odds(model, self.patches(onsets))
