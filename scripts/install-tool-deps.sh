#!/usr/bin/env bash
# Installs the Debian packages needed only to regenerate committed assets (tools/make_sounds.sh:
# speech synthesis, sound synthesis and effects, MP3 encoding; tools/make_icons.sh: SVG rendering
# and PNG optimisation) and to build and evaluate the slap-detection corpus (tools/corpus: sox
# and Python; the packages it reads are fetched, not installed). Building and testing need none.
set -euo pipefail

packages=(espeak-ng sox lame librsvg2-bin optipng python3)

exec "$(dirname "$0")/install-packages.sh" install-tool-deps "${packages[@]}"
