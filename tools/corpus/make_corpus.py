#!/usr/bin/env python3
"""Builds the labelled slap-detection corpus from the unpacked packages of fetch_packages.sh.

Every scene is a background of one kind (speech, music, typing, desktop sounds, household sounds,
applause, ambience, a quiet room) with percussive hits mixed in at known times and at several
levels. The hit times go into labels.json beside the scenes, with each scene's kind, set, part and
package groups. The scenes of the training set are made only from the training packages of
packages.txt, those of the held-out set ("heldout-" names) only from the held-out packages, so a
decision fitted on the one is judged on hits and backgrounds it has never heard. The parts, each
made by its own step: the first training scenes and the held-out scenes (scenes_training.py,
scenes_heldout.py, kept as they were first made), the wide training scenes (scenes_wide.py) and
the held-out scenes through laptop microphones (augment.py). Everything random comes from one
fixed seed per scene, so a rerun gives the same files.

Usage: make_corpus.py WORK [--part training|wide|held-out|held-out-laptop]
           scenes in WORK/scenes, labels in WORK/labels.json
       make_corpus.py WORK --fixtures DIR  also the unit tests' clips (tests/detector/fixtures)
       make_corpus.py WORK --fixtures DIR --no-scenes   the clips alone
Needs sox (with Ogg Vorbis, FLAC and GSM); the wide and laptop parts numpy and SciPy (run it with
/usr/bin/python3).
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
# The parts of the corpus, each made by its own step. The wide scenes train as the first training
# scenes do; the held-out scenes heard through laptop microphones form a set of their own, judged
# apart from the clean ones.
PARTS = ["training", "held-out", "wide", "held-out-laptop"]


def package_table():
    """Package name -> (set, group), from packages.txt."""
    table = {}
    with open(os.path.join(HERE, "packages.txt")) as f:
        for line in f:
            fields = line.split("#", 1)[0].split()
            if fields:
                table[fields[2].split("=", 1)[0]] = (fields[0], fields[1])
    return table


def used_groups(root, set_name, what, packages):
    """The package groups `what` was made of; fails when one of its recordings comes from a package
    outside `set_name`."""
    groups = set()
    for path in sorted(corpus_audio.opened):
        package = os.path.relpath(path.split("#", 1)[0], root).split(os.sep)[0]
        package_set, group = packages.get(package, ("no", None))
        if package_set != set_name:
            sys.exit(f"make_corpus.py: {what} of the {set_name} set uses {path}, "
                     f"from a package of the {package_set} set")
        groups.add(group)
    corpus_audio.opened.clear()
    return groups


def write_scene(scenes_dir, labels, name, scene, entry):
    corpus_audio.write_wav(os.path.join(scenes_dir, name + ".wav"), scene)
    labels[name] = dict(entry, seconds=len(scene) / RATE)
    print(f"{name}: {len(entry['hits'])} hits", file=sys.stderr)


def build_first_sets(root, scenes_dir, labels, part, packages):
    """The first training set or the fixed held-out set, as they were first made."""
    module = scenes_training if part == "training" else scenes_heldout
    corpus_audio.opened.clear()
    hits = module.hits(root)
    hit_groups = used_groups(root, part, "the hits", packages)
    rng = random.Random()
    for kind, name, make in module.scenes(rng, root):
        # A generator per scene: each scene is the same whichever others are made.
        rng.seed(f"{SEED}-{name}")
        scene, hit_labels = corpus_audio.mix_scene(rng, make(), hits)
        groups = sorted(hit_groups | used_groups(root, part, name, packages))
        write_scene(scenes_dir, labels, name, scene,
                    {"kind": kind, "set": part, "part": part, "groups": groups, "hits": hit_labels})


def build_wide(root, scenes_dir, labels, packages):
    import numpy as np

    import scenes_wide
    from sources_backgrounds import BACKGROUND_SOURCES
    from sources_hits import HIT_SOURCES

    for source in HIT_SOURCES + BACKGROUND_SOURCES:
        if packages.get(source["package"], ("no", None)) != ("training", source["group"]):
            sys.exit(f"make_corpus.py: {source['package']} is not a training package of group "
                     f"{source['group']} in packages.txt")
    corpus_audio.opened.clear()
    made = scenes_wide.scenes(root, HIT_SOURCES, BACKGROUND_SOURCES)
    used_groups(root, "training", "the wide hits", packages)
    for kind, name, groups, make in made:
        rng = np.random.default_rng(list(f"{SEED}-{name}".encode()))
        scene, hit_labels, chain = make(rng)
        if set(used_groups(root, "training", name, packages)) - set(groups):
            sys.exit(f"make_corpus.py: {name} uses a package outside its groups {groups}")
        write_scene(scenes_dir, labels, name, scene, {"kind": kind, "set": "training", "part": "wide",
                                                      "groups": groups, "chain": chain, "hits": hit_labels})


def build_heldout_laptop(scenes_dir, labels):
    """Each held-out scene again, through one of the fixed laptop microphone chains in turn."""
    import numpy as np

    import augment

    chains = sorted(augment.LAPTOP_CHAINS)
    clean = sorted(n for n, s in labels.items() if s.get("part") == "held-out")
    if not clean:
        sys.exit("make_corpus.py: make the held-out set first")
    for i, name in enumerate(clean):
        chain = chains[i % len(chains)]
        heard = np.frombuffer(corpus_audio.decode(os.path.join(scenes_dir, name + ".wav")), dtype=np.float32)
        scene = np.clip(augment.apply_chain(heard, RATE, augment.LAPTOP_CHAINS[chain]), -1.0, 1.0).astype(np.float32)
        entry = {k: v for k, v in labels[name].items() if k != "seconds"}
        entry.update(set="held-out-laptop", part="held-out-laptop", chain=chain)
        write_scene(scenes_dir, labels, name.replace("heldout-", f"heldout-{chain}-", 1), scene, entry)
    corpus_audio.opened.clear()


def build_scenes(root, work, parts):
    packages = package_table()
    scenes_dir = os.path.join(work, "scenes")
    os.makedirs(scenes_dir, exist_ok=True)
    labels_path = os.path.join(work, "labels.json")
    labels = {}
    if os.path.exists(labels_path):
        with open(labels_path) as f:
            labels = {name: scene for name, scene in json.load(f).items()
                      if scene.get("part", scene.get("set", "training")) not in parts}
    for part in parts:
        if part == "wide":
            build_wide(root, scenes_dir, labels, packages)
        elif part == "held-out-laptop":
            build_heldout_laptop(scenes_dir, labels)
        else:
            build_first_sets(root, scenes_dir, labels, part, packages)
        # Each part's labels as soon as it is made: a later part that fails keeps it.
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
    parser.add_argument("--part", choices=PARTS, help="only the scenes of this part (default: all)")
    parser.add_argument("--fixtures", help="also write the unit tests' clips into this folder")
    parser.add_argument("--no-scenes", action="store_true", help="only the unit tests' clips")
    args = parser.parse_args()
    root = os.path.join(args.work, "packages")
    if not args.no_scenes:
        build_scenes(root, args.work, [args.part] if args.part else PARTS)
    if args.fixtures:
        build_fixtures(root, args.fixtures)


if __name__ == "__main__":
    main()
