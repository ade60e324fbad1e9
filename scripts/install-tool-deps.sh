#!/usr/bin/env bash
# Installs the Debian packages needed only to regenerate committed assets (tools/make_sounds.sh:
# speech synthesis, MIDI rendering, sound effects, MP3 encoding and the speech recogniser of
# tools/check_sounds.sh; tools/make_icons.sh: SVG rendering and PNG optimisation), to build and
# evaluate the slap-detection corpus and fit its models (tools/corpus: sox, Python, numpy, SciPy,
# scikit-learn, and PyTorch for the convolutional family), and to fuzz (`make fuzz`).
# Building and testing need none. The recorded sources themselves are fetched by the tools.
set -euo pipefail

packages=(festival festvox-us-slt-hts flite fluidsynth sox libsox-fmt-mp3 lame unzip python3-numpy python3-sklearn
  python3-scipy python3-torch
  pocketsphinx pocketsphinx-en-us imagemagick librsvg2-bin optipng python3)
# The fuzz targets (`make fuzz`): clang 14 cannot compile std::expected with libstdc++ 12, so a
# newer clang, its libFuzzer and sanitizer runtimes, and llvm-symbolizer for readable reports.
packages+=(clang-19 libclang-rt-19-dev llvm-19)

exec "$(dirname "$0")/install-packages.sh" install-tool-deps "${packages[@]}"
