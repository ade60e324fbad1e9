#!/usr/bin/env bash
# Builds the Debian package and a staged `make install` from the build folder, and checks what
# they hold: the exact file list, the package's metadata and library dependencies, that the
# desktop entry and the AppStream metadata pass their validators, and that the packaged program
# opens its settings window from the packaged module. Runs on a private desktop
# (scripts/with-desktop.sh).
# Usage: check_package.sh <build folder> <version>
set -euo pipefail
build=$1
version=$2
work=$(mktemp -d /tmp/tamboro-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

expected_files() {  # relative to the prefix
  printf '%s\n' \
    bin/tamboro bin/tamboro-analyze lib/tamboro/libtamboro-window.so \
    lib/udev/rules.d/70-tamboro-accelerometer.rules \
    share/applications/com.tamboro.desktop.desktop \
    share/metainfo/com.tamboro.desktop.metainfo.xml \
    share/doc/tamboro/copyright share/doc/tamboro/README.md \
    share/icons/hicolor/scalable/apps/com.tamboro.desktop.svg
  for size in 16 22 24 32 48 64 128 256 512; do
    echo "share/icons/hicolor/${size}x${size}/apps/com.tamboro.desktop.png"
  done
}
sorted_expected() { expected_files | sed "s|^|$1/|" | sort; }

# The package.
cpack --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; exit 1; }
debs=("$work"/cpack/*.deb)
[[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || { fail "expected one package, found: ${debs[*]}"; exit 1; }
deb=${debs[0]}
[[ $(basename "$deb") == "tamboro_${version}_$(dpkg --print-architecture).deb" ]] ||
  fail "package file name $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == tamboro ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version)"
[[ $(field Architecture) == "$(dpkg --print-architecture)" ]] || fail "Architecture: $(field Architecture)"
[[ -n $(field Maintainer) && -n $(field Description) ]] || fail "no Maintainer or Description"
depends=$(field Depends)
depended_on=$(tr ',' '\n' <<<"$depends" | awk '{print $1}')
# Read off the programs by dpkg-shlibdeps: every library the app links.
for library in libc6 libstdc++6 libgtk-3-0 libwebkit2gtk-4.1-0 libdbusmenu-glib4 libglib2.0-0 \
  libpulse0 libsndfile1 libudev1; do
  grep -qxF "$library" <<<"$depended_on" || fail "Depends lacks $library: $depends"
done
# Sound goes through the sound server's own client library alone.
grep -qxF libsdl2-2.0-0 <<<"$depended_on" && fail "Depends names SDL2: $depends"

dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sed 's|^\./||' | sort >"$work/deb-files"
diff -u <(sorted_expected usr) "$work/deb-files" || fail "the package's file list differs (above)"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ && $2 != "root/root" {print}' | grep . &&
  fail "files in the package not owned by root (above)"

dpkg-deb -x "$deb" "$work/root"
for program in bin/tamboro bin/tamboro-analyze lib/tamboro/libtamboro-window.so; do
  file -b "$work/root/usr/$program" | grep -q ', stripped' || fail "usr/$program is not stripped"
done
# The web engine is the window module's alone: an app in the tray maps none of it.
readelf -d "$work/root/usr/bin/tamboro" | grep -i 'NEEDED.*webkit' &&
  fail "the program itself links WebKit (above)"
desktop-file-validate "$work/root/usr/share/applications/com.tamboro.desktop.desktop" ||
  fail "desktop-file-validate"
appstreamcli validate --no-net --no-color "$work/root/usr/share/metainfo/com.tamboro.desktop.metainfo.xml" ||
  fail "appstreamcli validate"
grep -q "<release version=\"$version\"" "$work/root/usr/share/metainfo/com.tamboro.desktop.metainfo.xml" ||
  fail "the metainfo's release is not $version"
grep -qx 'Exec=tamboro' "$work/root/usr/share/applications/com.tamboro.desktop.desktop" ||
  fail "the desktop entry does not run tamboro from the PATH"

# `make install` with a prefix, staged under DESTDIR.
DESTDIR="$work/stage" cmake --install "$build" --prefix /opt/tamboro >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; exit 1; }
(cd "$work/stage" && find . -type f | sed 's|^\./||' | sort) >"$work/stage-files"
diff -u <(sorted_expected opt/tamboro) "$work/stage-files" || fail "the install's file list differs (above)"
[[ -x "$work/stage/opt/tamboro/bin/tamboro" ]] || fail "the installed tamboro is not executable"

# The packaged program opens its window: it finds the module where the package put it.
home="$work/home"
mkdir -p "$home"
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  XDG_RUNTIME_DIR="$home" "$work/root/usr/bin/tamboro" >"$work/app.log" 2>&1 &
app=$!
window=""
for _ in $(seq 1 600); do  # up to a minute on a loaded machine
  kill -0 "$app" 2>/dev/null || break
  if xwininfo -root -tree 2>/dev/null | grep -q '"Tamboro - Settings"'; then window=yes; break; fi
  sleep 0.1
done
[[ -n $window ]] || fail "the packaged program showed no settings window: $(cat "$work/app.log")"
kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true

if ((failures)); then exit 1; fi
echo "package $(basename "$deb") and the install tree are as expected"
