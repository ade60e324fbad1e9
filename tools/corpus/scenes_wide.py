"""The wide training scenes: every hit package of sources_hits.py mixed into every kind of background
of sources_backgrounds.py, at many levels and through many rooms and laptop microphones.

Each scene takes its background from one background source and its hits from one hit group, so
that leaving a package group out of the training leaves out whole scenes (held_out_groups.py).
What varies from scene to scene, all drawn from the scene's own seed:
  - the hits' peak levels, -1 to -24 dBFS, and the background's level, so that the ratio of hit to
    background spans what a laptop hears from a hand on its case to a tap across the desk;
  - each hit's speed and pitch (±10 %) and, for some, a small room;
  - for half the scenes, a built-in microphone chain over the whole scene (augment.py): filters,
    automatic gain, a noise gate, clipping.
Samples are numpy float32 arrays at RATE."""

import glob
import os

import numpy as np
from scipy.signal import lfilter

import augment
from corpus_audio import RATE, ROOM_NOISE_DB, SCENE_SECONDS, decode, to_gain, trim_leading_silence

HIT_PEAKS_DB = [-1.0, -6.0, -12.0, -18.0, -24.0]
# Backgrounds: rms in dBFS over the sounding parts (the peak for clicks), drawn per scene.
BACKGROUND_DB = {
    "speech": (-30.0, -16.0),
    "music": (-30.0, -16.0),
    "typing": (-22.0, -6.0),  # the loudest click
    "desktop": (-32.0, -18.0),
    "household": (-32.0, -16.0),
    "vocal": (-30.0, -16.0),
    "ambience": (-42.0, -24.0),
}
# Scenes per background source, by kind.
SCENES_PER_SOURCE = {"speech": 3, "music": 3, "typing": 2, "desktop": 2, "household": 2, "vocal": 2, "ambience": 2}
QUIET_SCENES_PER_HIT_GROUP = 2
# Pauses between the clips of a background, in seconds.
GAPS = {"speech": (0.15, 0.8), "desktop": (1.0, 3.0), "household": (0.3, 2.5), "vocal": (0.5, 3.0),
        "ambience": (0.0, 0.2)}
CHAIN_SHARE = 0.5
ROOM_SHARE = 0.4
HIT_SECONDS = 0.6
MAX_CLIP_SECONDS = 30.0
MUSIC_MIN_SECONDS = 20.0


def paths_of(root, source):
    """Every file a source names, in a fixed order; a SoundFont sample stays `FILE.sf2#NAME`."""
    base = os.path.join(root, source["package"], source.get("root", ""))
    found = []
    for pattern in source["files"]:
        if "#" in pattern:
            found.append(os.path.join(base, pattern))
            continue
        matches = sorted(glob.glob(os.path.join(base, pattern), recursive=True))
        if not matches:
            raise FileNotFoundError(f"{source['package']}: nothing matches {pattern}")
        found += matches
    return list(dict.fromkeys(found))


def samples(path, seconds=None, start=0.0):
    return np.frombuffer(decode(path, seconds=seconds, start=start), dtype=np.float32).copy()


def load_hit_groups(root, hit_sources):
    """group -> [(name, clip)], each clip its first HIT_SECONDS from the onset, peak 1."""
    groups = {}
    for source in hit_sources:
        for path in paths_of(root, source):
            clip = np.asarray(trim_leading_silence(decode(path, seconds=HIT_SECONDS)), dtype=np.float32)
            peak = float(np.max(np.abs(clip))) if len(clip) else 0.0
            if peak <= 0.0 or len(clip) < RATE // 100:
                continue
            name = source["package"] + ":" + os.path.relpath(path, os.path.join(root, source["package"]))
            groups.setdefault(source["group"], []).append((name, clip / peak))
    return groups


def fit_length(x, frames):
    out = np.zeros(frames, dtype=np.float32)
    n = min(frames, len(x))
    out[:n] = x[:n]
    return out


def sequence(rng, clips, gaps, frames):
    """Clips one after another, in shuffled rounds, with pauses drawn from `gaps`."""
    out = np.zeros(frames, dtype=np.float32)
    at = int(rng.uniform(0.0, 0.5) * RATE)
    order = []
    while at < frames:
        if not order:
            order = list(rng.permutation(len(clips)))
        clip = clips[order.pop()]
        end = min(frames, at + len(clip))
        out[at:end] += clip[:end - at]
        at = end + int(rng.uniform(*gaps) * RATE)
    return out


def typing(rng, clips, frames):
    """Words of 2 to 9 clicks 80 to 220 ms apart, each click 0 to 6 dB below the loudest."""
    out = np.zeros(frames, dtype=np.float32)
    clips = [c / max(float(np.max(np.abs(c))), 1e-9) for c in clips]
    at = int(0.3 * RATE)
    while at < frames:
        for _ in range(int(rng.integers(2, 10))):
            if at >= frames:
                break
            clip = clips[int(rng.integers(len(clips)))]
            end = min(frames, at + len(clip))
            out[at:end] += to_gain(-rng.uniform(0.0, 6.0)) * clip[:end - at]
            at += int(rng.uniform(0.08, 0.22) * RATE)
        at += int(rng.uniform(0.25, 0.9) * RATE)
    return out


def background(rng, root, source, frames):
    """One scene's background from `source`, at a level drawn for its kind."""
    kind = source["kind"]
    paths = paths_of(root, source)
    if kind == "music":
        path = paths[int(rng.integers(len(paths)))]
        whole = samples(path)
        if len(whole) < MUSIC_MIN_SECONDS * RATE:
            whole = sequence(rng, [whole], (0.0, 0.0), frames)
        start = int(rng.uniform(0.0, max(0.0, len(whole) - frames)))
        played = fit_length(whole[start:], frames)
    else:
        picked = [paths[i] for i in rng.permutation(len(paths))[:60]]
        clips = [samples(p, seconds=MAX_CLIP_SECONDS) for p in picked]
        clips = [c for c in clips if len(c) and np.max(np.abs(c)) > 0]
        if kind == "typing":
            played = typing(rng, clips, frames)
        elif kind == "ambience" and all(len(c) >= frames for c in clips):
            played = fit_length(clips[0], frames)
        else:
            played = sequence(rng, clips, GAPS.get(kind, (0.3, 2.0)), frames)
    low, high = BACKGROUND_DB[kind]
    level = rng.uniform(low, high)
    if kind == "typing":
        return augment.level_to_peak(played, level)
    return augment.level_to_rms(played, level)


def room_noise(rng, frames):
    """The microphone's hiss and the room, slightly low-passed, at ROOM_NOISE_DB ± 8 dB."""
    white = rng.uniform(-1.0, 1.0, frames)
    noise = lfilter([0.3], [1.0, -0.7], white).astype(np.float32)  # corpus_audio's one pole
    return augment.level_to_rms(noise, ROOM_NOISE_DB + rng.uniform(-8.0, 8.0), active=False)


def prepared_hit(rng, clip):
    """A hit at another speed and pitch, and now and then in a small room."""
    hit = augment.change_speed(clip, RATE, rng.uniform(0.9, 1.1))
    if rng.uniform() < ROOM_SHARE:
        hit = augment.apply_room(hit, RATE, augment.random_room(rng))
    return hit / max(float(np.max(np.abs(hit))), 1e-9)


def mix(rng, backdrop, hits):
    """The background, room noise and hits 2.5 to 4.5 s apart at every level in turn; a chain over
    half the scenes. Returns the samples, the hit labels and the chain's name (or None)."""
    frames = len(backdrop)
    scene = backdrop + room_noise(rng, frames)
    labels = []
    at = int(rng.uniform(1.5, 2.5) * RATE)
    level = int(rng.integers(len(HIT_PEAKS_DB)))
    while at + RATE // 2 < frames:
        name, clip = hits[int(rng.integers(len(hits)))]
        peak_db = HIT_PEAKS_DB[level % len(HIT_PEAKS_DB)]
        level += 1
        hit = prepared_hit(rng, clip)
        end = min(frames, at + len(hit))
        scene[at:end] += to_gain(peak_db) * hit[:end - at]
        labels.append({"time": round(at / RATE, 6), "hit": name, "peakDb": peak_db})
        at += int(rng.uniform(2.5, 4.5) * RATE)
    chain = None
    if rng.uniform() < CHAIN_SHARE:
        chain = "random"
        scene = augment.apply_chain(scene, RATE, augment.random_chain(rng))
    return np.clip(scene, -1.0, 1.0).astype(np.float32), labels, chain


def scenes(root, hit_sources, background_sources):
    """(kind, name, groups, make) for each wide scene; `make(rng)` returns (samples, labels, chain)."""
    hit_groups = load_hit_groups(root, hit_sources)
    group_names = sorted(hit_groups)
    frames = int(SCENE_SECONDS * RATE)
    made = []
    turn = 0
    for source in background_sources:
        slug = f"{source['package']}-{source['kind']}" + (f"-{source['language']}" if source.get("language") else "")
        for k in range(SCENES_PER_SOURCE[source["kind"]]):
            hit_group = group_names[turn % len(group_names)]
            turn += 1
            made.append((source["kind"], f"wide-{slug}-{k + 1}", [hit_group, source["group"]],
                         lambda rng, s=source, g=hit_group: mix(rng, background(rng, root, s, frames), hit_groups[g])))
    for group in group_names:
        for k in range(QUIET_SCENES_PER_HIT_GROUP):
            made.append(("quiet", f"wide-quiet-{group}-{k + 1}", [group],
                         lambda rng, g=group: mix(rng, np.zeros(frames, dtype=np.float32), hit_groups[g])))
    return made
