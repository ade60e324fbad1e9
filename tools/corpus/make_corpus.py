#!/usr/bin/env python3
"""Builds the labelled slap-detection corpus from the unpacked packages of fetch_packages.sh.

Every scene is a background of one kind (speech, music, typing, desktop sounds, a quiet room) with
percussive hits (cajon slaps and thumps, hand claps, djembes, bongos, side sticks, snares, toms)
mixed in at known times and at several levels. The hit times go into labels.json beside the
scenes. Everything random comes from one fixed seed, so a rerun gives the same files.

Usage: make_corpus.py WORK                 scenes in WORK/scenes, labels in WORK/labels.json
       make_corpus.py WORK --fixtures DIR  also the unit tests' clips (tests/detector/fixtures)
       make_corpus.py WORK --fixtures DIR --no-scenes   the clips alone
Needs sox (with Ogg Vorbis) and only the Python standard library.
"""

import argparse
import array
import json
import math
import os
import random
import shutil
import subprocess
import sys

RATE = 48000
SEED = 20240515

DRUMKITS = "hydrogen-drumkits/usr/share/hydrogen/data/drumkits"
GMKIT = "hydrogen-data/usr/share/hydrogen/data/drumkits/GMRockKit"
HEDGEWARS = "hedgewars-data/usr/share/games/hedgewars/Data"
KTUBERLING = "ktuberling-data/usr/share/ktuberling/sounds"
BUCKLE = "bucklespring-data/usr/share/buckle/wav"
FREEDESKTOP = "sound-theme-freedesktop/usr/share/sounds/freedesktop/stereo"

VELOCITIES = ["Soft", "Med", "Hard", "Hardest"]
HITS = (
    [f"{DRUMKITS}/Gimme A Hand 1.0/{name}-{v}.wav"
     for name in ["CajonSlaps", "CajonThumps", "HandClap", "BongoHi", "BongoLo"] for v in VELOCITIES]
    + [f"{DRUMKITS}/circAfrique v4/Djembe{n} {kind}.wav" for n in range(1, 5) for kind in ["Slap", "Tone"]]
    + [f"{GMKIT}/{name}-{v}.wav" for name in ["SideStick", "Snare", "Tom1", "TomFloor"] for v in ["Med", "Hard"]]
    + [f"{GMKIT}/HandClap.wav"]
)

# Voices that speak (the robot's is filtered, the singer sings).
HEDGEWARS_VOICES = ["Default", "British", "Classic", "Default_es", "Default_pl", "Default_ru",
                    "Default_uk", "Russian", "Mobster", "Pirate", "HillBilly", "Surfer"]
KTUBERLING_LANGUAGES = ["en", "de", "fr", "it", "es", "ru", "nl", "sv", "el", "fi", "ca", "pt"]
MUSIC = ["Art", "Beach", "Castle", "City", "Desert", "EarthRise", "Freeway", "Jungle", "Nature",
         "Rock", "Sheep", "oriental"]
DESKTOP_SOUNDS = ["bell", "complete", "message", "message-new-instant", "dialog-information",
                  "dialog-warning", "dialog-error", "camera-shutter", "device-added",
                  "device-removed", "power-plug", "power-unplug", "trash-empty",
                  "window-attention", "screen-capture", "audio-volume-change", "service-login"]

# Background loudness: rms in dBFS over the sounding parts (speech and music are loud, as next to
# a laptop), or the peak for the clicks of typing.
SPEECH_RMS_DB = -20.0
MUSIC_RMS_DB = -20.0
DESKTOP_RMS_DB = -22.0
TYPING_PEAK_DB = -8.0
ROOM_NOISE_DB = -62.0
HIT_PEAKS_DB = [-1.0, -6.0, -12.0]  # cycled, so each scene holds hits at every level

SCENE_SECONDS = 45.0


def decode(path, seconds=None, start=0.0):
    """Mono float samples at RATE."""
    command = ["sox", "-R", "-V1", path, "-t", "f32", "-r", str(RATE), "-c", "1", "-"]
    if start or seconds:
        command += ["trim", str(start)] + ([str(seconds)] if seconds else [])
    raw = subprocess.run(command, check=True, capture_output=True).stdout
    samples = array.array("f")
    samples.frombytes(raw)
    return samples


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
    for i in range(frames):
        previous = 0.7 * previous + 0.3 * rng.uniform(-1.0, 1.0)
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
    for i in range(at, end):
        target[i] += gain * clip[i - at]


def load_hits(root):
    hits = []
    for path in HITS:
        clip = trim_leading_silence(decode(os.path.join(root, path), seconds=0.6))
        peak = max(abs(s) for s in clip)
        name = os.path.basename(path)[:-4].replace(" ", "-")
        hits.append((name, scaled(clip, 1.0 / peak)))
    return hits


def speech_background(rng, root, source, name):
    if source == "hedgewars":
        folder = os.path.join(root, HEDGEWARS, "Sounds/voices", name)
        gaps = (0.2, 0.8)
    else:
        folder = os.path.join(root, KTUBERLING, name)
        gaps = (0.15, 0.5)
    clips = [decode(os.path.join(folder, f)) for f in sorted(os.listdir(folder)) if f.endswith((".ogg", ".wav", ".flac"))]
    speech = concatenate(rng, clips, SCENE_SECONDS, gaps)
    return scaled(speech, to_gain(SPEECH_RMS_DB) / rms_of_active(speech))


def music_background(root, name):
    music = decode(os.path.join(root, HEDGEWARS, "Music", name + ".ogg"), seconds=SCENE_SECONDS, start=10.0)
    return scaled(music, to_gain(MUSIC_RMS_DB) / rms_of_active(music))


def typing_background(rng, root):
    """Words of 2 to 9 keys, 80 to 220 ms apart, each key pressed and released 50 to 120 ms later."""
    folder = os.path.join(root, BUCKLE)
    names = set(os.listdir(folder))
    keys = sorted(f.split("-")[0] for f in names if f.endswith("-0.wav") and f.replace("-0.", "-1.") in names)
    sounds = {}
    frames = int(SCENE_SECONDS * RATE)
    out = array.array("f", bytes(4 * frames))
    at = int(0.3 * RATE)
    while at < frames:
        for _ in range(rng.randint(2, 9)):
            key = rng.choice(keys)
            if key not in sounds:
                sounds[key] = [decode(os.path.join(folder, f"{key}-{i}.wav")) for i in (0, 1)]
            press, release = sounds[key]
            add_into(out, press, at, 1.0)
            add_into(out, release, at + int(rng.uniform(0.05, 0.12) * RATE), 1.0)
            at += int(rng.uniform(0.08, 0.22) * RATE)
        at += int(rng.uniform(0.25, 0.9) * RATE)
    peak = max(abs(s) for s in out)
    return scaled(out, to_gain(TYPING_PEAK_DB) / peak)


def desktop_background(rng, root):
    clips = []
    for name in DESKTOP_SOUNDS:
        clip = decode(os.path.join(root, FREEDESKTOP, name + ".oga"))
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


def build_scenes(root, work):
    hits = load_hits(root)
    rng = random.Random()
    backgrounds = []
    for voice in HEDGEWARS_VOICES:
        backgrounds.append(("speech", f"speech-voices-{voice}", lambda v=voice: speech_background(rng, root, "hedgewars", v)))
    for language in KTUBERLING_LANGUAGES:
        backgrounds.append(("speech", f"speech-words-{language}", lambda l=language: speech_background(rng, root, "ktuberling", l)))
    for name in MUSIC:
        backgrounds.append(("music", f"music-{name}", lambda n=name: music_background(root, n)))
    for i in range(4):
        backgrounds.append(("typing", f"typing-{i + 1}", lambda: typing_background(rng, root)))
    for i in range(3):
        backgrounds.append(("desktop", f"desktop-{i + 1}", lambda: desktop_background(rng, root)))
    for i in range(3):
        backgrounds.append(("quiet", f"quiet-{i + 1}", lambda: array.array("f", bytes(4 * int(SCENE_SECONDS * RATE)))))

    scenes_dir = os.path.join(work, "scenes")
    os.makedirs(scenes_dir, exist_ok=True)
    labels = {}
    for kind, name, make in backgrounds:
        # A generator per scene: each scene is the same whichever others are made.
        rng.seed(f"{SEED}-{name}")
        scene, hit_labels = mix_scene(rng, make(), hits)
        write_wav(os.path.join(scenes_dir, name + ".wav"), scene)
        labels[name] = {"kind": kind, "seconds": len(scene) / RATE, "hits": hit_labels}
        print(f"{name}: {len(hit_labels)} hits", file=sys.stderr)
    with open(os.path.join(work, "labels.json.tmp"), "w") as out:
        json.dump(labels, out, indent=1)
    os.replace(os.path.join(work, "labels.json.tmp"), os.path.join(work, "labels.json"))


def build_fixtures(root, target):
    """Four-second clips for the unit tests: loud speech, loud music, slaps in a quiet room."""
    rng = random.Random(SEED + 1)
    hits = dict(load_hits(root))
    os.makedirs(target, exist_ok=True)
    speech = speech_background(rng, root, "hedgewars", "Default")
    music = music_background(root, "Rock")
    clips = {
        "speech.flac": speech[int(24.0 * RATE):int(28.0 * RATE)],
        "music.flac": music[int(24.0 * RATE):int(28.0 * RATE)],
    }
    slaps = room_noise(rng, 4 * RATE)
    for at, name, peak_db in [(1.0, "CajonSlaps-Hard", -1.0), (2.0, "HandClap-Med", -6.0), (3.0, "Djembe2-Slap", -6.0)]:
        add_into(slaps, hits[name], int(at * RATE), to_gain(peak_db))
    clips["slaps.flac"] = slaps
    for name, samples in clips.items():
        write_wav(os.path.join(target, name), samples)
    for package in ["hedgewars-data", "hydrogen-drumkits"]:
        shutil.copyfile(os.path.join(root, package, "usr/share/doc", package, "copyright"),
                        os.path.join(target, f"{package}.copyright"))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("work", help="the folder fetch_packages.sh filled")
    parser.add_argument("--fixtures", help="also write the unit tests' clips into this folder")
    parser.add_argument("--no-scenes", action="store_true", help="only the unit tests' clips")
    args = parser.parse_args()
    root = os.path.join(args.work, "packages")
    if not args.no_scenes:
        build_scenes(root, args.work)
    if args.fixtures:
        build_fixtures(root, args.fixtures)


if __name__ == "__main__":
    main()
