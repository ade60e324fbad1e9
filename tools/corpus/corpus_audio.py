"""The sound work of make_corpus.py: decoding recordings with sox, levels, and mixing backgrounds and
hits into a scene. Samples are mono float32 arrays at RATE; every random choice comes from the
generator passed in, so a scene depends only on its seed."""

import array
import functools
import math
import os
import struct
import subprocess

RATE = 48000
SCENE_SECONDS = 45.0

# Background loudness: rms in dBFS over the sounding parts (speech and music are loud, as next to
# a laptop), or the peak for the clicks of typing.
SPEECH_RMS_DB = -20.0
MUSIC_RMS_DB = -20.0
DESKTOP_RMS_DB = -22.0
TYPING_PEAK_DB = -8.0
ROOM_NOISE_DB = -62.0
HIT_PEAKS_DB = [-1.0, -6.0, -12.0]  # cycled, so each scene holds hits at every level

# Every recording decoded since the last clear(), so the caller can check which packages a scene
# was made of.
opened = set()


def _sox_to_samples(command, data=None):
    raw = subprocess.run(command, input=data, check=True, capture_output=True).stdout
    samples = array.array("f")
    samples.frombytes(raw)
    return samples


def decode(path, seconds=None, start=0.0):
    """Mono float samples at RATE. A path `FILE.sf2#NAME` is the sample NAME of a SoundFont."""
    opened.add(path)
    trim = ["trim", str(start)] + ([str(seconds)] if seconds else []) if start or seconds else []
    if "#" in path:
        rate, pcm = sf2_sample(*path.split("#", 1))
        source = ["-t", "s16", "-r", str(rate), "-c", "1", "-"]
        return _sox_to_samples(["sox", "-R", "-V1", *source, "-t", "f32", "-r", str(RATE), "-c", "1", "-", *trim], pcm)
    return _sox_to_samples(["sox", "-R", "-V1", path, "-t", "f32", "-r", str(RATE), "-c", "1", "-", *trim])


def sf2_sample(path, name):
    """The sample rate and 16-bit little-endian samples of the sample called `name` in a SoundFont 2."""
    data = _read_cached(path)
    if data[:4] != b"RIFF" or data[8:12] != b"sfbk":
        raise ValueError(f"{path}: not a SoundFont 2 file")
    chunks = {}

    def walk(offset, end):
        while offset + 8 <= end:
            kind, size = struct.unpack_from("<4sI", data, offset)
            if kind == b"LIST":
                walk(offset + 12, offset + 8 + size)
            else:
                chunks[kind] = (offset + 8, size)
            offset += 8 + size + (size & 1)

    walk(12, len(data))
    smpl, _ = chunks[b"smpl"]
    shdr, size = chunks[b"shdr"]
    for i in range(size // 46):
        fields = struct.unpack_from("<20sIIIII", data, shdr + 46 * i)
        if fields[0].split(b"\0")[0].decode("latin-1") == name:
            start, end, rate = fields[1], fields[2], fields[5]
            return rate, data[smpl + 2 * start:smpl + 2 * end]
    raise KeyError(f"{path}: no sample {name!r}")


@functools.lru_cache(maxsize=1)
def _read_cached(path):
    with open(path, "rb") as f:
        return f.read()


def write_wav(path, samples):
    """16-bit, so a hit on loud speech clips as a microphone's converter would."""
    partial = path + ".partial." + os.path.splitext(path)[1][1:]
    subprocess.run(["sox", "-R", "-V1", "-t", "f32", "-r", str(RATE), "-c", "1", "-", "-b", "16", partial],
                   input=samples.tobytes(), check=True)
    os.replace(partial, path)


def rms_of_active(samples, block=RATE // 50):
    """Rms over the 20 ms blocks that are within 30 dB of the loudest one."""
    energies = []
    for i in range(0, len(samples) - block + 1, block):
        chunk = samples[i:i + block]
        energies.append(sum(s * s for s in chunk) / block)
    if not energies:
        return 0.0
    loudest = max(energies)
    active = [e for e in energies if e > loudest * 1e-3]
    return math.sqrt(sum(active) / len(active))


def scaled(samples, gain):
    return array.array("f", (s * gain for s in samples))


def silence(seconds=SCENE_SECONDS):
    return array.array("f", bytes(4 * int(seconds * RATE)))


def to_gain(db):
    return 10.0 ** (db / 20.0)


def trim_leading_silence(samples, threshold=0.02):
    """From the first sample within `threshold` of the peak: the hit's onset is its first sample."""
    peak = max(abs(s) for s in samples)
    for i, s in enumerate(samples):
        if abs(s) >= threshold * peak:
            return samples[max(0, i - 8):]
    return samples


def room_noise(rng, frames):
    """Quiet, slightly low-pass noise: the microphone's own hiss and the room."""
    gain = to_gain(ROOM_NOISE_DB) * math.sqrt(3.0)
    out = array.array("f", bytes(4 * frames))
    previous = 0.0
    uniform = rng.uniform
    for i in range(frames):
        previous = 0.7 * previous + 0.3 * uniform(-1.0, 1.0)
        out[i] = gain * previous * 1.6
    return out


def concatenate(rng, clips, seconds, gap_range):
    """Clips one after another with random pauses, until `seconds` are filled."""
    frames = int(seconds * RATE)
    out = array.array("f", bytes(4 * frames))
    at = int(0.3 * RATE)
    order = []
    while at < frames:
        if not order:
            order = list(range(len(clips)))
            rng.shuffle(order)
        clip = clips[order.pop()]
        end = min(frames, at + len(clip))
        out[at:end] = clip[:end - at]
        at = end + int(rng.uniform(*gap_range) * RATE)
    return out


def add_into(target, clip, at, gain):
    end = min(len(target), at + len(clip))
    target[at:end] = array.array("f", (t + gain * c for t, c in zip(target[at:end], clip)))


def load_hits(paths, name_of):
    """(name, clip) for each recording: its first 0.6 s from the onset, the peak at 1.0."""
    hits = []
    for path in paths:
        clip = trim_leading_silence(decode(path, seconds=0.6))
        peak = max(abs(s) for s in clip)
        hits.append((name_of(path), scaled(clip, 1.0 / peak)))
    return hits


def speech(rng, clips, gaps):
    """Phrases with pauses of `gaps` seconds between them, at SPEECH_RMS_DB."""
    spoken = concatenate(rng, clips, SCENE_SECONDS, gaps)
    return scaled(spoken, to_gain(SPEECH_RMS_DB) / rms_of_active(spoken))


def music(path):
    """From 10 s into the track, at MUSIC_RMS_DB."""
    played = decode(path, seconds=SCENE_SECONDS, start=10.0)
    return scaled(played, to_gain(MUSIC_RMS_DB) / rms_of_active(played))


def desktop(rng, paths):
    """The sounds, each at DESKTOP_RMS_DB, one to three seconds apart."""
    clips = []
    for path in paths:
        clip = decode(path)
        clips.append(scaled(clip, to_gain(DESKTOP_RMS_DB) / rms_of_active(clip)))
    return concatenate(rng, clips, SCENE_SECONDS, (1.0, 3.0))


def mix_scene(rng, background, hits):
    """Background plus room noise plus hits 2.5 to 4.5 s apart; returns the samples and labels."""
    frames = len(background)
    noise = room_noise(rng, frames)
    scene = array.array("f", (b + n for b, n in zip(background, noise)))
    labels = []
    at = int(rng.uniform(1.5, 2.5) * RATE)
    level = rng.randrange(len(HIT_PEAKS_DB))
    while at + RATE // 2 < frames:
        name, clip = rng.choice(hits)
        peak_db = HIT_PEAKS_DB[level % len(HIT_PEAKS_DB)]
        level += 1
        add_into(scene, clip, at, to_gain(peak_db))
        labels.append({"time": round(at / RATE, 6), "hit": name, "peakDb": peak_db})
        at += int(rng.uniform(2.5, 4.5) * RATE)
    return scene, labels
