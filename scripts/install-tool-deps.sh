#!/usr/bin/env bash
# Installs the Debian packages needed only to regenerate committed assets (tools/make_sounds.sh:
# speech synthesis, MIDI rendering, sound effects, MP3 encoding and the speech recogniser of
# tools/check_sounds.sh; tools/make_icons.sh: SVG rendering and PNG optimisation). Building and
# testing need none. The recorded sources themselves are fetched by tools/make_sounds.sh.
set -euo pipefail

packages=(festival festvox-us-slt-hts flite fluidsynth sox libsox-fmt-mp3 lame unzip
  pocketsphinx pocketsphinx-en-us imagemagick librsvg2-bin optipng)

exec "$(dirname "$0")/install-packages.sh" install-tool-deps "${packages[@]}"
