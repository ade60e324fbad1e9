#!/usr/bin/env bash
# Installs the Debian packages needed only to regenerate committed assets (tools/make_sounds.sh:
# speech synthesis, MIDI rendering, sound effects, MP3 encoding and the speech recogniser of
# tools/check_sounds.sh; tools/make_icons.sh: SVG rendering and PNG optimisation) and to build and
# evaluate the slap-detection corpus (tools/corpus: sox and Python). Building and testing need
# none. The recorded sources themselves are fetched by the tools, not installed.
set -euo pipefail

packages=(festival festvox-us-slt-hts flite fluidsynth sox libsox-fmt-mp3 lame unzip
  pocketsphinx pocketsphinx-en-us imagemagick librsvg2-bin optipng python3)

exec "$(dirname "$0")/install-packages.sh" install-tool-deps "${packages[@]}"
