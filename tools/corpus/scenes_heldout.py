"""The held-out set's recordings and scenes, made only from the held-out packages of packages.txt:
other drums, hand drums, claps, snaps and knocks; other voices, languages, music, key clicks and
desktop sounds than the training set's."""

import array
import os

from corpus_audio import (RATE, SCENE_SECONDS, TYPING_PEAK_DB, add_into, decode, desktop, load_hits, music,
                          scaled, silence, speech, to_gain)

AVLDRUMS = "avldrums.lv2-soundfont/usr/share/sounds/sf2"
SONIC_PI = "sonic-pi-samples/usr/share/sonic-pi/samples"
LMMS = "lmms-common/usr/share/lmms/samples/drums"
FILLETS = "fillets-ng-data/usr/share/games/fillets-ng"
FILLETS_CS = "fillets-ng-data-cs/usr/share/games/fillets-ng"
FILLETS_NL = "fillets-ng-data-nl/usr/share/games/fillets-ng"
ARMELLE = "asterisk-prompt-fr-armelle/usr/share/asterisk/sounds/fr"
WESNOTH = "wesnoth-1.16-music/usr/share/games/wesnoth/1.16/data/core/music"
TUXPAINT_CLICK = "tuxpaint-data/usr/share/tuxpaint/sounds/keyclick.wav"
ONBOARD_CLICK = "onboard-common/usr/share/sounds/freedesktop/stereo/onboard-key-feedback.oga"
OXYGEN = "oxygen-sounds/usr/share/sounds"
YARU = "yaru-theme-sound/usr/share/sounds/Yaru/stereo"
DEEPIN = "deepin-sound-theme/usr/share/sounds/deepin/stereo"

# Each drum kit's samples are named "<note>-<drum>-<layer>" from soft to hard; a middle and a hard
# layer of kick, side stick, snare, snare edge, floor tom and tom. Not the kits' hand clap: it is the
# same recording as the training set's.
AVLDRUMS_KITS = {
    "Black_Pearl_4_LV2.sf2": ["36-Pearl22Kick", "37-SideStick", "38-PearlSnare",
                              "40-PearlSnareEdge", "41-Pearl16FloorTom", "45-Pearl12Tom"],
    "Red_Zeppelin_4_LV2.sf2": ["36-Ludwig26Kick", "37-Sidestick2", "38-PorkpieSnare",
                               "40-PorkpieSnareEdg", "41-Ludwig16FloorTo", "45-Ludwig14Tom"],
}
AVLDRUMS_LAYERS = [2, 4]
SONIC_PI_HITS = ["tabla_na", "tabla_na_o", "tabla_na_s", "tabla_te1", "tabla_te2", "tabla_tun1",
                 "tabla_ke1", "tabla_ke2", "tabla_ghe1", "tabla_ghe4", "tabla_dhec", "tabla_re",
                 "tabla_tas1", "perc_snap", "perc_snap2", "perc_impact1", "perc_impact2",
                 "drum_snare_hard", "drum_snare_soft", "drum_tom_hi_hard", "drum_tom_lo_hard"]
LMMS_HITS = ["clap01", "clap02", "clap03", "clap04", "clav01", "clav02", "wood01", "rim01",
             "sidestick01", "snare_acoustic01", "bassdrum_acoustic01"]
FILLETS_HITS = ["sp-impact_heavy_00", "sp-impact_heavy_01", "sp-impact_light_00", "sp-impact_light_01"]

# Spoken dialogue: (language, package folder, scenes, stride). Scene k speaks every stride-th line
# from the k-th on (every 23rd of the long Czech and Dutch dialogue), so scenes differ and each
# draws on the whole game.
FILLETS_SPEECH = [("en", FILLETS, 3, 3), ("cs", FILLETS_CS, 6, 23), ("nl", FILLETS_NL, 6, 23)]
ARMELLE_SCENES = 3
SPEECH_SECONDS_NEEDED = 120.0  # enough lines for a 45 s scene that seldom repeats one

WESNOTH_MUSIC = ["breaking_the_chains", "elvish-theme", "frantic", "knalgan_theme", "loyalists",
                 "northerners", "traveling_minstrels", "wanderer"]
FILLETS_MUSIC = ["rybky01", "rybky04", "rybky06", "rybky15"]


def hit_paths(root):
    paths = [f"{os.path.join(root, AVLDRUMS, kit)}#{drum}-{layer}"
             for kit, drums in AVLDRUMS_KITS.items() for drum in drums for layer in AVLDRUMS_LAYERS]
    paths += [os.path.join(root, SONIC_PI, name + ".flac") for name in SONIC_PI_HITS]
    paths += [os.path.join(root, LMMS, name + ".ogg") for name in LMMS_HITS]
    paths += [os.path.join(root, FILLETS, "sound/share", name + ".ogg") for name in FILLETS_HITS]
    return paths


def hit_name(path):
    """The file's name, or the kit's and the sample's for a SoundFont sample."""
    if "#" in path:
        kit, sample = path.split("#", 1)
        return "-".join(os.path.basename(kit).split("_")[:2]) + "-" + sample
    return os.path.splitext(os.path.basename(path))[0]


def hits(root):
    return load_hits(hit_paths(root), hit_name)


def lines(folder, language):
    """Every spoken line of the game's dialogue in `language`, in a fixed order (not the songs)."""
    found = []
    for level in sorted(os.listdir(os.path.join(folder, "sound"))):
        spoken = os.path.join(folder, "sound", level, language)
        if level != "music" and os.path.isdir(spoken):
            found += [os.path.join(spoken, f) for f in sorted(os.listdir(spoken)) if f.endswith(".ogg")]
    return found


def speech_from(rng, paths):
    clips, seconds = [], 0.0
    for path in paths:
        clips.append(decode(path))
        seconds += len(clips[-1]) / RATE
        if seconds >= SPEECH_SECONDS_NEEDED:
            break
    return speech(rng, clips, (0.2, 0.8))


def typing_background(rng, root):
    """Words of 2 to 9 key clicks, 80 to 220 ms apart, each click 0 to 6 dB below the loudest. These
    are two recorded clicks, not a keyboard's many keys: the held-out packages hold no keyboard."""
    clicks = [decode(os.path.join(root, path)) for path in (TUXPAINT_CLICK, ONBOARD_CLICK)]
    clicks = [scaled(c, 1.0 / max(abs(s) for s in c)) for c in clicks]
    frames = int(SCENE_SECONDS * RATE)
    out = array.array("f", bytes(4 * frames))
    at = int(0.3 * RATE)
    while at < frames:
        for _ in range(rng.randint(2, 9)):
            add_into(out, rng.choice(clicks), at, to_gain(-rng.uniform(0.0, 6.0)))
            at += int(rng.uniform(0.08, 0.22) * RATE)
        at += int(rng.uniform(0.25, 0.9) * RATE)
    peak = max(abs(s) for s in out)
    return scaled(out, to_gain(TYPING_PEAK_DB) / peak)


# Oxygen's sounds that open with the training set's freedesktop "message-new-instant".
SAME_AS_TRAINING = {"Oxygen-Im-Message-In.ogg", "Oxygen-Im-Phone-Ring.ogg", "Oxygen-Im-Sms.ogg"}


def sounds_in(root, folder):
    path = os.path.join(root, folder)
    return [os.path.join(path, f) for f in sorted(os.listdir(path))
            if f.endswith((".ogg", ".oga", ".wav")) and f not in SAME_AS_TRAINING]


def scenes(rng, root):
    """(kind, name, make) for each scene; `make` returns the background, drawing on `rng`."""
    backgrounds = []
    for language, package, count, stride in FILLETS_SPEECH:
        every = lines(os.path.join(root, package), language)
        for k in range(count):
            backgrounds.append(("speech", f"heldout-speech-fillets-{language}-{k + 1}",
                                lambda p=every[k::stride]: speech_from(rng, p)))
    folder = os.path.join(root, ARMELLE)
    prompts = [os.path.join(folder, f) for f in sorted(os.listdir(folder)) if f.endswith(".gsm")]
    for k in range(ARMELLE_SCENES):
        backgrounds.append(("speech", f"heldout-speech-prompts-fr-{k + 1}",
                            lambda p=prompts[k::ARMELLE_SCENES]: speech_from(rng, p)))
    for game, folder, names in [("wesnoth", WESNOTH, WESNOTH_MUSIC), ("fillets", f"{FILLETS}/music", FILLETS_MUSIC)]:
        for name in names:
            track = os.path.join(root, folder, name + ".ogg")
            backgrounds.append(("music", f"heldout-music-{game}-{name}", lambda t=track: music(t)))
    for i in range(3):
        backgrounds.append(("typing", f"heldout-typing-{i + 1}", lambda: typing_background(rng, root)))
    for theme, folder, count in [("oxygen", OXYGEN, 2), ("yaru", YARU, 1), ("deepin", DEEPIN, 1)]:
        for i in range(count):
            backgrounds.append(("desktop", f"heldout-desktop-{theme}-{i + 1}",
                                lambda f=folder: desktop(rng, sounds_in(root, f))))
    for i in range(3):
        backgrounds.append(("quiet", f"heldout-quiet-{i + 1}", silence))
    return backgrounds
