#!/usr/bin/env bash
# Packs a Release build into the Debian package nolvar_VERSION_amd64.deb: the plug-in bundles where
# Linux hosts look, the programs on the PATH with a menu entry and icons, the manual pages made
# from the programs' own --help, the example tunings, the player's guide, and dependencies read off
# the binaries.
# make-deb.sh BUILD_DIR OUTPUT_DIR
set -euo pipefail
build="$(cd "$1" && pwd)" output="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo_root="$(cd "$here/../.." && pwd)"

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
artefacts="$build/Nolvar_artefacts/Release"
render="$build/tools/render/nolvar-render"
fit="$build/tools/fit/nolvar-fit"
perform="$build/tools/perform/nolvar-perform"
for built in "$artefacts/VST3/Nolvar.vst3" "$artefacts/LV2/Nolvar.lv2" "$artefacts/Standalone/Nolvar" \
    "$render" "$fit" "$perform" "$build/icons/256x256/apps/nolvar.png"; do
    [[ -e "$built" ]] || { echo "make-deb.sh: $built is not built" >&2; exit 1; }
done

umask 022
work="$(mktemp -d "${TMPDIR:-/tmp}/nolvar-deb.XXXXXX")"
trap 'rm -rf "$work"' EXIT
stage="$work/nolvar"
doc="$stage/usr/share/doc/nolvar"
mkdir -p "$stage/DEBIAN" "$stage/usr/bin" "$stage/usr/lib/vst3" "$stage/usr/lib/lv2" \
    "$stage/usr/share/applications" "$stage/usr/share/man/man1" "$stage/usr/share/nolvar/tunings" "$doc"

cp -r "$artefacts/VST3/Nolvar.vst3" "$stage/usr/lib/vst3/"
cp -r "$artefacts/LV2/Nolvar.lv2" "$stage/usr/lib/lv2/"
install -m 755 "$artefacts/Standalone/Nolvar" "$stage/usr/bin/nolvar"
install -m 755 "$render" "$fit" "$perform" "$stage/usr/bin/"
# Symbols stay in the build; the package ships what runs.
find "$stage/usr" -type f \( -perm -u+x -o -name '*.so' \) -exec file {} + | grep -F ELF | cut -d: -f1 |
    xargs strip --strip-unneeded --remove-section=.comment --remove-section=.note
find "$stage/usr/lib" -type f -name '*.so' -exec chmod 644 {} +

install -m 644 "$repo_root"/tunings/*.scl "$repo_root"/tunings/*.kbm "$stage/usr/share/nolvar/tunings/"
install -m 644 "$here/nolvar.desktop" "$stage/usr/share/applications/"
mkdir -p "$stage/usr/share/icons"
cp -r "$build/icons" "$stage/usr/share/icons/hicolor"
install -m 644 "$here/nolvar.1" "$stage/usr/share/man/man1/"
gzip -9n "$stage/usr/share/man/man1/nolvar.1"

for program in nolvar-render nolvar-fit nolvar-perform; do
    help2man --no-info --no-discard-stderr --section=1 --version-string="$version" \
        --source=Quillmoor --manual="Nolvar" --name="$(
            case "$program" in
                nolvar-render) echo "render MIDI files through the Nolvar instrument to audio files" ;;
                nolvar-fit) echo "fit the Nolvar instrument's timbre to a recording" ;;
                nolvar-perform) echo "find the performance in a recording and write it as MIDI for Nolvar" ;;
            esac
        )" "$stage/usr/bin/$program" > "$stage/usr/share/man/man1/$program.1"
    gzip -9n "$stage/usr/share/man/man1/$program.1"
done

install -m 644 "$here/copyright" "$doc/copyright"
"$repo_root/scripts/make-guide" "$doc/guide.html"
chmod 644 "$doc/guide.html"
gzip -9n < "$here/changelog" > "$doc/changelog.gz"
chmod 644 "$doc/changelog.gz" "$stage"/usr/share/man/man1/*.gz

# Dependencies: the shared libraries every binary and plug-in module needs, as dpkg-shlibdeps reads
# them off the ELF files (it wants a source package around it).
mkdir -p "$work/debian"
printf 'Source: nolvar\n\nPackage: nolvar\nArchitecture: amd64\n' > "$work/debian/control"
mapfile -t binaries < <(find "$stage/usr" -type f -exec file {} + | grep -F ELF | cut -d: -f1)
depends="$(cd "$work" && dpkg-shlibdeps -O "${binaries[@]/#/-e}" 2> /dev/null | sed -n 's/^shlibs:Depends=//p')"
[[ -n "$depends" ]] || { echo "make-deb.sh: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
rm -rf "$work/debian"

installed_size="$(du -sk --apparent-size "$stage/usr" | cut -f1)"
sed -e "s/@VERSION@/$version/" -e "s/@INSTALLED_SIZE@/$installed_size/" -e "s/@DEPENDS@/$depends/" \
    "$here/control.in" > "$stage/DEBIAN/control"
(cd "$stage" && find usr -type f -print0 | sort -z | xargs -0 md5sum > DEBIAN/md5sums)
chmod 644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"

mkdir -p "$output"
deb="$output/nolvar_${version}_amd64.deb"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" > /dev/null
echo "$deb"
