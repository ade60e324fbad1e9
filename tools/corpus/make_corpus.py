#!/usr/bin/env python3
"""Builds the labelled slap-detection corpus from the unpacked packages of fetch_packages.sh.

Every scene is a background of one kind (speech, music, typing, desktop sounds, a quiet room) with
percussive hits (slaps, thumps, claps, hand drums, side sticks, snares, toms, knocks) mixed in at
known times and at several levels. The hit times go into labels.json beside the scenes, with each
scene's kind and set. The scenes of the training set are made only from the training packages of
packages.txt, those of the held-out set ("heldout-" names) only from the held-out packages, so a
decision fitted on the one is judged on hits and backgrounds it has never heard. Everything random
comes from one fixed seed per scene, so a rerun gives the same files.

Usage: make_corpus.py WORK [--set training|held-out]   scenes in WORK/scenes, labels in WORK/labels.json
       make_corpus.py WORK --fixtures DIR  also the unit tests' clips (tests/detector/fixtures)
       make_corpus.py WORK --fixtures DIR --no-scenes   the clips alone
Needs sox (with Ogg Vorbis, FLAC and GSM) and only the Python standard library.
"""

import argparse
import json
import os
import random
import shutil
import sys

import corpus_audio
import scenes_heldout
import scenes_training
from corpus_audio import RATE, add_into, room_noise, to_gain

SEED = 20240515
HERE = os.path.dirname(os.path.abspath(__file__))
SETS = {"training": scenes_training, "held-out": scenes_heldout}


def package_sets():
    """Package name -> its set, from packages.txt."""
    sets = {}
    with open(os.path.join(HERE, "packages.txt")) as f:
        for line in f:
            fields = line.split("#", 1)[0].split()
            if fields:
                sets[fields[1].split("=", 1)[0]] = fields[0]
    return sets


def check_packages(root, set_name, what, packages):
    """Fails when `what` was made of a recording outside the packages of `set_name`."""
    for path in sorted(corpus_audio.opened):
        package = os.path.relpath(path.split("#", 1)[0], root).split(os.sep)[0]
        if packages.get(package) != set_name:
            sys.exit(f"make_corpus.py: {what} of the {set_name} set uses {path}, "
                     f"from a package of the {packages.get(package, 'no')} set")
    corpus_audio.opened.clear()


def build_scenes(root, work, set_names):
    packages = package_sets()
    scenes_dir = os.path.join(work, "scenes")
    os.makedirs(scenes_dir, exist_ok=True)
    labels_path = os.path.join(work, "labels.json")
    labels = {}
    if os.path.exists(labels_path):
        with open(labels_path) as f:
            labels = {name: scene for name, scene in json.load(f).items()
                      if scene.get("set", "training") not in set_names}
    for set_name in set_names:
        corpus_audio.opened.clear()
        hits = SETS[set_name].hits(root)
        check_packages(root, set_name, "the hits", packages)
        rng = random.Random()
        for kind, name, make in SETS[set_name].scenes(rng, root):
            # A generator per scene: each scene is the same whichever others are made.
            rng.seed(f"{SEED}-{name}")
            scene, hit_labels = corpus_audio.mix_scene(rng, make(), hits)
            check_packages(root, set_name, name, packages)
            corpus_audio.write_wav(os.path.join(scenes_dir, name + ".wav"), scene)
            labels[name] = {"kind": kind, "set": set_name, "seconds": len(scene) / RATE, "hits": hit_labels}
            print(f"{name}: {len(hit_labels)} hits", file=sys.stderr)
    with open(labels_path + ".tmp", "w") as out:
        json.dump(labels, out, indent=1)
    os.replace(labels_path + ".tmp", labels_path)


def build_fixtures(root, target):
    """Four-second clips for the unit tests: loud speech, loud music, slaps in a quiet room."""
    rng = random.Random(SEED + 1)
    hits = dict(scenes_training.hits(root))
    os.makedirs(target, exist_ok=True)
    speech = scenes_training.speech_background(rng, root, "hedgewars", "Default")
    music = scenes_training.music_background(root, "Rock")
    clips = {
        "speech.flac": speech[int(24.0 * RATE):int(28.0 * RATE)],
        "music.flac": music[int(24.0 * RATE):int(28.0 * RATE)],
    }
    slaps = room_noise(rng, 4 * RATE)
    for at, name, peak_db in [(1.0, "CajonSlaps-Hard", -1.0), (2.0, "HandClap-Med", -6.0), (3.0, "Djembe2-Slap", -6.0)]:
        add_into(slaps, hits[name], int(at * RATE), to_gain(peak_db))
    clips["slaps.flac"] = slaps
    for name, samples in clips.items():
        corpus_audio.write_wav(os.path.join(target, name), samples)
    for package in ["hedgewars-data", "hydrogen-drumkits"]:
        shutil.copyfile(os.path.join(root, package, "usr/share/doc", package, "copyright"),
                        os.path.join(target, f"{package}.copyright"))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("work", help="the folder fetch_packages.sh filled")
    parser.add_argument("--set", choices=list(SETS), help="only the scenes of this set (default: all)")
    parser.add_argument("--fixtures", help="also write the unit tests' clips into this folder")
    parser.add_argument("--no-scenes", action="store_true", help="only the unit tests' clips")
    args = parser.parse_args()
    root = os.path.join(args.work, "packages")
    if not args.no_scenes:
        build_scenes(root, args.work, [args.set] if args.set else list(SETS))
    if args.fixtures:
        build_fixtures(root, args.fixtures)


if __name__ == "__main__":
    main()
