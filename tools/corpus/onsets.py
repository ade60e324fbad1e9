"""Every onset of the corpus's scenes, measured once by tamboro-analyze and labelled, and the app's
decision replayed over them: what the training scripts learn from and what held_out_groups.py
scores each model family with.

`tamboro-analyze --analysis smart --onsets --json` reports every onset with its measures, whether
it passed the loudness tests and the current trees' score, and counts none. Its lines are kept in
WORK/onsets/NAME.jsonl, measured again when the scene or the analyser changes.

Labels, as evaluate.py scores the app: the loudest onset from 30 ms before a hit's onset to 50 ms
after it is that hit (1); an onset more than 300 ms from every hit is not a slap (0); the rest are
neither (-1). `replay` turns a model's verdict on each onset into the slaps the app would report,
with its cooldown, and `tally` scores them as evaluate.py does.
"""

import hashlib
import json
import os
import subprocess
from concurrent.futures import ThreadPoolExecutor

import numpy as np

EARLY = 0.030
LATE = 0.050
HIT_SPAN = 0.300
COOLDOWN = 0.750
MEASURING_SENSITIVITY = "0.01"


def _key(analyze, scene_path):
    parts = []
    for path in (analyze, scene_path):
        info = os.stat(path)
        parts.append(f"{path}:{info.st_size}:{info.st_mtime_ns}")
    return hashlib.sha1("|".join(parts).encode()).hexdigest()


def measured(analyze, work, name):
    """The onsets of one scene, from the cache when it is still that of this scene and analyser."""
    scene_path = os.path.join(work, "scenes", name + ".wav")
    cache = os.path.join(work, "onsets", name + ".jsonl")
    key = _key(analyze, scene_path)
    if os.path.exists(cache):
        with open(cache) as f:
            first = f.readline().strip()
            if first == json.dumps({"key": key}):
                return [json.loads(line) for line in f if line.strip()]
    command = [analyze, "--json", "--onsets", "--analysis", "smart", "--sensitivity", MEASURING_SENSITIVITY,
               scene_path]
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    onsets = [json.loads(line) for line in out.splitlines() if line.strip()]
    os.makedirs(os.path.dirname(cache), exist_ok=True)
    partial = f"{cache}.{os.getpid()}.partial"
    with open(partial, "w") as f:
        f.write(json.dumps({"key": key}) + "\n")
        for onset in onsets:
            f.write(json.dumps(onset) + "\n")
    os.replace(partial, cache)
    return onsets


def labels_of(times, loudness, hits):
    """Per onset: 1 for the loudest onset from EARLY before a hit to LATE after it (the one that
    is the hit; an onset of the background just before it may come first), 0 for an onset away
    from every hit, -1 for the rest; and the hit's index (-1 for none)."""
    y = np.zeros(len(times), dtype=int)
    hit_of = np.full(len(times), -1)
    for i, hit in enumerate(hits):
        near = np.abs(times - hit) < HIT_SPAN
        y[near] = -1
        inside = np.flatnonzero((times >= hit - EARLY) & (times <= hit + LATE))
        if len(inside):
            best = inside[np.argmax(loudness[inside])]
            y[best] = 1
            hit_of[inside] = i
    return y, hit_of


class Onsets:
    """The onsets of a set of scenes as columns: `features` (one row an onset, names in
    `feature_names`), `y`, `hit` (the hit's index in its scene), `scene` (an index into `names`),
    `time`, `rms`, `burst`, `peak`, `floor`, `loud` (the current loudness tests) and `score` (the
    current trees')."""

    def __init__(self, work, analyze, labels, names):
        self.names = list(names)
        self.labels = labels
        self.work = work
        with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            per_scene = list(pool.map(lambda n: measured(analyze, work, n), self.names))
        self.feature_names = None
        rows, columns = [], {k: [] for k in ("y", "hit", "scene", "time", "rms", "burst", "peak", "floor", "loud", "score")}
        for index, (name, onsets) in enumerate(zip(self.names, per_scene)):
            hits = [h["time"] for h in labels[name]["hits"]]
            ys, hit_of = labels_of(np.array([o["time"] for o in onsets]),
                                   np.array([o.get("burstRms", o["rms"]) for o in onsets]), hits)
            for onset, y, hit in zip(onsets, ys, hit_of):
                features = onset["features"]
                if self.feature_names is None:
                    self.feature_names = [k for k in features if k != "score"]
                rows.append([features[k] for k in self.feature_names])
                for column, value in (("y", y), ("hit", hit), ("scene", index), ("time", onset["time"]),
                                      ("rms", onset["rms"]), ("burst", onset.get("burstRms", onset["rms"])),
                                      ("peak", onset["peak"]), ("floor", onset.get("noiseFloor", 0.0)),
                                      ("loud", onset.get("loudEnough", True)), ("score", features["score"])):
                    columns[column].append(value)
        self.features = np.array(rows, dtype=np.float64).reshape(len(rows), len(self.feature_names or []))
        for column, values in columns.items():
            setattr(self, column, np.array(values, dtype=bool if column == "loud" else np.float64))
        self.y = self.y.astype(int)
        self.hit = self.hit.astype(int)
        self.scene = self.scene.astype(int)

    def column(self, name):
        return self.features[:, self.feature_names.index(name)]

    def kinds(self):
        return np.array([self.labels[self.names[i]]["kind"] for i in self.scene])

    def subset(self, scene_mask):
        """The onsets of the scenes where `scene_mask` (one bool a scene) holds."""
        return scene_mask[self.scene]


def replay(onsets, counts, cooldown=COOLDOWN):
    """Scene index -> the times of the slaps the app would report when it counts the onsets where
    `counts` holds: after each, nothing counts for the cooldown."""
    reported = {}
    order = np.lexsort((onsets.time, onsets.scene))
    last = {}
    for i in order:
        if not counts[i]:
            continue
        scene, t = onsets.scene[i], onsets.time[i]
        if t - last.get(scene, -1e9) < cooldown:
            continue
        last[scene] = t
        reported.setdefault(scene, []).append(t)
    return reported


def tally(labels, names, reported, scene_indices):
    """Per kind, and per (place, hit level), [heard, hits, false triggers, minutes without hits] for
    the scenes of `scene_indices`; place is "quiet" or "loud" (any other background)."""
    by_kind, by_level = {}, {}
    for index in scene_indices:
        scene = labels[names[index]]
        onsets = [h["time"] for h in scene["hits"]]
        heard, false = set(), 0
        for t in reported.get(index, []):
            match = next((i for i, h in enumerate(onsets) if h - EARLY <= t <= h + LATE), None)
            if match is None:
                false += 1
            else:
                heard.add(match)
        sums = by_kind.setdefault(scene["kind"], [0, 0, 0, 0.0])
        for i, value in enumerate((len(heard), len(onsets), false, (scene["seconds"] - HIT_SPAN * len(onsets)) / 60.0)):
            sums[i] += value
        place = "quiet" if scene["kind"] == "quiet" else "loud"
        for i, hit in enumerate(scene["hits"]):
            cell = by_level.setdefault((place, hit["peakDb"]), [0, 0])
            cell[0] += i in heard
            cell[1] += 1
    return by_kind, by_level
