#!/usr/bin/env bash
# Packs the Windows build: a folder with the VST3 bundle, the programs, the tunings, a README and
# the player's guide, the NSIS installer of it, and the zip of both.
# pack.sh VERSION ARTEFACTS_DIR RENDER_EXE PERFORM_EXE ICON PACKAGE_DIR DIST_DIR
set -euo pipefail
version="$1" artefacts="$2" render="$3" perform="$4" icon="$5" package="$6" dist="$7"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo_root="$(cd "$here/../.." && pwd)"

name="Nolvar-$version-windows-x64"
stage="$package/$name"
installer="$name-setup.exe"

rm -rf "$stage"
mkdir -p "$stage/tunings" "$dist"
cp -r "$artefacts/VST3/Nolvar.vst3" "$stage/"
cp "$artefacts/Standalone/Nolvar.exe" "$artefacts/Standalone/Nolvar_dev.exe" "$render" "$perform" "$stage/"
cp "$repo_root"/tunings/*.scl "$repo_root"/tunings/*.kbm "$stage/tunings/"
sed 's/$/\r/' "$here/README-Windows.txt" > "$stage/README.txt"
"$repo_root/scripts/make-guide" "$stage/guide.html"

makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DICON="$icon" -DOUTFILE="$package/$installer" \
    "$here/installer.nsi"
cp "$package/$installer" "$stage/"

rm -f "$dist/$name.zip"
(cd "$package" && zip -q -r -X "$dist/$name.zip" "$name")
echo "Packed $dist/$name.zip ($(du -h "$dist/$name.zip" | cut -f1)); the installer is $(du -h "$stage/$installer" | cut -f1)"
