"""The training set's recordings and scenes, made only from the training packages of packages.txt."""

import array
import os

from corpus_audio import (RATE, SCENE_SECONDS, TYPING_PEAK_DB, add_into, decode, desktop, load_hits, music,
                          scaled, silence, speech, to_gain)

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


def hits(root):
    return load_hits([os.path.join(root, path) for path in HITS],
                     lambda path: os.path.basename(path)[:-4].replace(" ", "-"))


def speech_background(rng, root, source, name):
    if source == "hedgewars":
        folder = os.path.join(root, HEDGEWARS, "Sounds/voices", name)
        gaps = (0.2, 0.8)
    else:
        folder = os.path.join(root, KTUBERLING, name)
        gaps = (0.15, 0.5)
    clips = [decode(os.path.join(folder, f)) for f in sorted(os.listdir(folder)) if f.endswith((".ogg", ".wav", ".flac"))]
    return speech(rng, clips, gaps)


def music_background(root, name):
    return music(os.path.join(root, HEDGEWARS, "Music", name + ".ogg"))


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
    return desktop(rng, [os.path.join(root, FREEDESKTOP, name + ".oga") for name in DESKTOP_SOUNDS])


def scenes(rng, root):
    """(kind, name, make) for each scene; `make` returns the background, drawing on `rng`."""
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
        backgrounds.append(("quiet", f"quiet-{i + 1}", silence))
    return backgrounds
