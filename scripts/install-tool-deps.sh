#!/usr/bin/env bash
# Installs the Debian packages needed only to regenerate committed assets (tools/make_sounds.sh:
# speech synthesis, sound synthesis and effects, MP3 encoding; tools/make_icons.sh: SVG rendering
# and PNG optimisation), and to fuzz (`make fuzz`). Building and testing need none.
set -euo pipefail

packages=(espeak-ng sox lame librsvg2-bin optipng)
# The fuzz targets (`make fuzz`): clang 14 cannot compile std::expected with libstdc++ 12, so a
# newer clang, its libFuzzer and sanitizer runtimes, and llvm-symbolizer for readable reports.
packages+=(clang-19 libclang-rt-19-dev llvm-19)

exec "$(dirname "$0")/install-packages.sh" install-tool-deps "${packages[@]}"
