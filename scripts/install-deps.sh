#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Tamboro needs.
# Idempotent: when everything is present it only checks and returns quickly.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git clang-format
  # core libraries
  nlohmann-json3-dev libpulse-dev libsndfile1-dev libudev-dev
  # desktop shell
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev libglib2.0-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # integration tests: a private sound server, a virtual display, a session bus
  pulseaudio pulseaudio-utils xvfb xauth dbus dbus-x11 procps
  # the same tests on PipeWire with its PulseAudio server, and on a headless Wayland compositor
  pipewire wireplumber pipewire-pulse weston
  # the real window driven through WebDriver, and looked at from outside; the tests' tray watcher
  # (GLib's D-Bus through python3-gi)
  webkit2gtk-driver python3 x11-utils python3-gi gir1.2-glib-2.0
  # the Wayland test's screenshots, read through GdkPixbuf
  gir1.2-gdkpixbuf-2.0
  # keys typed into the real window (XTest)
  libxtst6
  # desktop entries started as a desktop does
  libglib2.0-bin
  # the settings page's typeface and pictographs, and the browser of its tests
  fonts-inter fonts-noto-color-emoji chromium
  # the install and the Debian package: their checkers, and the package's library dependencies
  desktop-file-utils appstream dpkg-dev file
  # the sources of the locales the tests run the app under (scripts/make-test-locales.sh)
  locales
  # the copyright file of the package, read as the machine-readable format it is written in
  python3-debian
)
# Node.js and npm for the page tests. Some Node.js builds bring their own npm, which conflicts
# with Debian's npm package.
if ! command -v npm >/dev/null 2>&1; then packages+=(nodejs npm); fi

exec "$(dirname "$0")/install-packages.sh" install-deps "${packages[@]}"
