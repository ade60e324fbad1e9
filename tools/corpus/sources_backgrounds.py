"""Background recordings of the corpus's wide training part, by package (pinned in packages.txt):
speech, music, typing and clicks, desktop sounds, household sounds, vocal sounds and ambience from
Debian 12 packages, none of them synthesised speech. Paths are relative to `root` inside the
unpacked package; globs are expanded (recursively, `**`) and sorted by the caller. Packages that
share an origin share a `group`, so a split by group never puts the same recordings on both sides.
Speech entries give the language and the voices' sex; music entries the genre and whether drums play
(a drum kit is the sound nearest to a slap, so the two kinds of music are balanced apart)."""

TUXPAINT_STAMPS = "usr/share/tuxpaint/stamps"
MEGAGLEST = "usr/share/games/megaglest"
SUPERTUX = "usr/share/games/supertux2"


def _tuxpaint_speech(language, voices, who):
    # Each stamp's spoken description, one volunteer per language.
    return dict(group="tuxpaint-stamps", kind="speech", package="tuxpaint-stamps-default",
                licence="GPL-2", what=f"Tux Paint stamps' spoken descriptions, {who}",
                root=TUXPAINT_STAMPS, files=[f"**/*_desc_{language}.ogg"],
                language=language, voices=voices, genre=None, drums=None)


BACKGROUND_SOURCES = [
    # Speech: 9 languages from Tux Paint's stamps (about 5 to 30 minutes each), a Colombian prompt voice.
    _tuxpaint_speech("fr", "male", "French"),
    _tuxpaint_speech("ru", "male", "Russian"),
    _tuxpaint_speech("ro", "female", "Romanian"),
    _tuxpaint_speech("ca", "male", "Catalan"),
    _tuxpaint_speech("bg", "male", "Bulgarian"),
    _tuxpaint_speech("es", "female", "Spanish"),
    _tuxpaint_speech("be", "female", "Belarusian"),
    _tuxpaint_speech("el", "female", "Greek"),
    _tuxpaint_speech("da", "male", "Danish"),
    dict(group="asterisk-es-co", kind="speech", package="asterisk-prompt-es-co",
         licence="GPL", what="Colombian Spanish telephone prompts and digits, 8 kHz GSM",
         root="usr/share/asterisk/sounds/es", files=["*.gsm", "digits/*.gsm"],
         language="es", voices="female", genre=None, drums=None),

    # Music: full tracks.
    dict(group="fretsonfire-muldjord", kind="music", package="fretsonfire-songs-muldjord",
         licence="CC-BY-SA-3.0", what="Muldjord's four songs, the band without the lead guitar",
         root="usr/share/games/fretsonfire/data/songs/muldjord", files=["*/song.ogg"],
         language=None, voices=None, genre="metal", drums=True),
    dict(group="fretsonfire-sectoid", kind="music", package="fretsonfire-songs-sectoid",
         licence="GPL", what="Sectoid's four songs, the band without the lead guitar",
         root="usr/share/games/fretsonfire/data/songs/sectoid", files=["*/song.ogg"],
         language=None, voices=None, genre="hard rock", drums=True),
    dict(group="frozen-bubble", kind="music", package="frozen-bubble-data",
         licence="GPL-2", what="Frozen Bubble's three tracks",
         root="usr/share/games/frozen-bubble/snd", files=["frozen-mainzik-*.ogg", "introzik.ogg"],
         language=None, voices=None, genre="electronic pop", drums=True),
    dict(group="supertux", kind="music", package="supertux-data",
         licence="GPL-2+, GPL-3+, CC-BY-SA", what="SuperTux's level music by several composers",
         root=f"{SUPERTUX}/music", files=["antarctic/airship_2.ogg", "antarctic/airship_remix.ogg",
               "antarctic/arctic_breeze.ogg", "antarctic/arctic_cave.ogg",
               "antarctic/bossattack.ogg", "antarctic/cave.ogg", "antarctic/chipdisko.ogg",
               "antarctic/jewels.ogg", "antarctic/voc-daytime.ogg", "antarctic/voc-daytime2.ogg",
               "antarctic/voc-night.ogg", "castle/darkforestkeep.ogg",
               "forest/beneath_the_rabbit_hole.ogg", "forest/bright_thunders.ogg",
               "forest/call_of_the_winding_path.ogg", "forest/clavelian_march.ogg",
               "forest/forest-cave.ogg", "forest/forest-sprint.ogg", "forest/forest.ogg",
               "forest/forest2.ogg", "forest/forest3.ogg", "forest/forest_theme.ogg",
               "forest/ghostforest.ogg", "forest/ghostforest2.ogg", "forest/ghostforest_map.ogg",
               "forest/greatgigantic.ogg", "forest/new_forest_map.ogg", "forest/shallow-green.ogg",
               "forest/treeboss.ogg", "forest/wisphunt.ogg", "tropical/saharan_penguin.ogg",
               "tropical/tropicalbreeze.ogg"],
         language=None, voices=None, genre="game score (pop, chiptune, orchestral)", drums=True),
    dict(group="colobot", kind="music", package="colobot-common-sounds",
         licence="GPL-3+", what="Colobot Gold's newer tracks",
         root="usr/share/games/colobot/music",
         files=["Constructive.ogg", "Humanitarian.ogg", "Hv2.ogg", "Infinite.ogg", "Intro2.ogg", "Proton.ogg",
                "Prototype.ogg", "Quite.ogg"],
         language=None, voices=None, genre="electronic", drums=True),
    dict(group="colobot", kind="music", package="colobot-common-sounds",
         licence="GPL-3+", what="the original Colobot tracks",
         root="usr/share/games/colobot/music", files=["music00[2-9].ogg", "music01[23].ogg"],
         language=None, voices=None, genre="synth orchestral", drums=False),
    dict(group="hyperrogue", kind="music", package="hyperrogue-music",
         licence="CC-BY-SA-3.0", what="HyperRogue's land themes (Shawn Parrotte, Will Savino, Lincoln Domina)",
         root="usr/share/hyperrogue/music", files=["hr3-[!c]*.ogg", "hr-savino-*.ogg", "hr-domina-*.ogg"],
         language=None, voices=None, genre="cinematic", drums=False),
    dict(group="drascula", kind="music", package="drascula-music",
         licence="Drascula-License (BSD-like)", what="Drascula's soundtrack",
         root="usr/share/scummvm/drascula/audio", files=["track1.ogg", "track10.ogg", "track11.ogg", "track13.ogg", "track14.ogg",
               "track15.ogg", "track16.ogg", "track18.ogg", "track19.ogg", "track2.ogg",
               "track20.ogg", "track22.ogg", "track23.ogg", "track24.ogg", "track26.ogg",
               "track3.ogg", "track30.ogg", "track4.ogg", "track5.ogg", "track6.ogg", "track7.ogg",
               "track8.ogg", "track9.ogg"],
         language=None, voices=None, genre="adventure-game score", drums=True),
    dict(group="singularity", kind="music", package="singularity-music",
         licence="CC-BY-SA-3.0", what="Endgame: Singularity's tracks",
         root="usr/share/games/singularity/music", files=["*.ogg"],
         language=None, voices=None, genre="ambient electronic", drums=False),
    dict(group="planetblupi", kind="music", package="planetblupi-music-ogg",
         licence="GPL-3+", what="Planet Blupi's ten long tracks (10 to 30 minutes each)",
         root="usr/share/planetblupi/music", files=["music00[0-9].ogg"],
         language=None, voices=None, genre="children's game music", drums=True),
    dict(group="openclonk", kind="music", package="openclonk-data",
         licence="CC-BY-3.0 or CC0-1.0 (per file)", what="OpenClonk's eight tracks",
         root="usr/share/games/openclonk/Music.ocg", files=["*.ogg"],
         language=None, voices=None, genre="orchestral", drums=False),

    # Typing and clicks.
    dict(group="frozen-bubble", kind="typing", package="frozen-bubble-data",
         licence="GPL-2", what="a typewriter's key strike",
         root="usr/share/games/frozen-bubble/snd", files=["typewriter.ogg"],
         language=None, voices=None, genre=None, drums=None),
    dict(group="megaglest", kind="typing", package="megaglest-data",
         licence="CC-BY-SA-3.0", what="menu button clicks",
         root=f"{MEGAGLEST}/data/core/menu/sound", files=["click_[a-d].wav"],
         language=None, voices=None, genre=None, drums=None),
    dict(group="lincity-ng", kind="typing", package="lincity-ng-data",
         licence="GPL-2+", what="button click, window open and close",
         root="usr/share/games/lincity-ng/sounds", files=["Click.wav", "WindowOpen.wav", "WindowClose.wav"],
         language=None, voices=None, genre=None, drums=None),

    # Desktop and chat notifications.
    dict(group="gnome-control-center", kind="desktop", package="gnome-control-center-data",
         licence="CC0-1.0", what="GNOME's four alert sounds",
         root="usr/share/sounds/gnome/default/alerts", files=["*.ogg"],
         language=None, voices=None, genre=None, drums=None),
    dict(group="psi-plus", kind="desktop", package="psi-plus-sounds",
         licence="GPL-2+", what="Psi+ chat, mail, file transfer and presence sounds",
         root="usr/share/psi-plus/sound", files=["*.wav"],
         language=None, voices=None, genre=None, drums=None),
    dict(group="eiskaltdcpp", kind="desktop", package="eiskaltdcpp-sounds",
         licence="GPL-3+", what="EiskaltDC++ download, hub and message sounds",
         root="usr/share/eiskaltdcpp/sounds", files=["*.wav"],
         language=None, voices=None, genre=None, drums=None),

    # Household.
    dict(group="tuxpaint-stamps", kind="household", package="tuxpaint-stamps-default",
         licence="GPL-2", what="bottle, glass, vacuum cleaner, toilet flush, kettle, washing machine",
         root=f"{TUXPAINT_STAMPS}/household", files=["dishes/bottle.ogg", "dishes/glass.ogg", "vacuum_cleaner.ogg",
                                                     "toilet.ogg", "kettle.ogg", "Washing-machine.ogg"],
         language=None, voices=None, genre=None, drums=None),
    dict(group="supertux", kind="household", package="supertux-data",
         licence="GPL-2+, GPL-3+, CC-BY-SA", what="a door, a ringing phone",
         root=f"{SUPERTUX}/sounds", files=["door.wav", "phone.wav"],
         language=None, voices=None, genre=None, drums=None),
    dict(group="megaglest", kind="household", package="megaglest-data",
         licence="CC-BY-SA-3.0", what="water splashes",
         root=f"{MEGAGLEST}/data/core/water_sounds", files=["water[0-5].wav"],
         language=None, voices=None, genre=None, drums=None),

    # Vocal: a crowd's applause (no free coughs or laughter were found).
    dict(group="frozen-bubble", kind="vocal", package="frozen-bubble-data",
         licence="GPL-2", what="a crowd's applause and cheers",
         root="usr/share/games/frozen-bubble/snd", files=["applause.ogg"],
         language=None, voices=None, genre=None, drums=None),

    # Ambience.
    dict(group="megaglest", kind="ambience", package="megaglest-data",
         licence="CC-BY-SA-3.0", what="outdoor loops: birds by day, crickets and owls by night, rain, wind",
         root=f"{MEGAGLEST}/tilesets",
         files=["*/sounds/day.ogg", "*/sounds/night.ogg", "autumn/sounds/sunny_day.ogg",
                "autumn/sounds/nightime.ogg", "*/sounds/rain.ogg", "*/sounds/wind.ogg"],
         language=None, voices=None, genre=None, drums=None),
    dict(group="supertux", kind="ambience", package="supertux-data",
         licence="GPL-2+, GPL-3+, CC-BY-SA", what="rain, a waterfall",
         root=f"{SUPERTUX}/sounds", files=["rain.wav", "waterfall.wav"],
         language=None, voices=None, genre=None, drums=None),
    dict(group="tuxpaint-stamps", kind="ambience", package="tuxpaint-stamps-default",
         licence="GPL-2", what="bird calls",
         root=f"{TUXPAINT_STAMPS}/animals/birds",
         files=["blackbird.ogg", "crow.ogg", "cuckoo.ogg", "drake.ogg", "duck.ogg", "gander.ogg", "hen.ogg",
                "heron_greatblue_flying.ogg", "lark.ogg", "nandou.ogg", "owl.ogg", "penguin.ogg", "quetzal.ogg",
                "rooster.ogg", "seagull.ogg", "tucan.ogg", "turkey.ogg", "vulture.ogg"],
         language=None, voices=None, genre=None, drums=None),
]
