#!/usr/bin/env bash
# The Debian package as a user gets it: built from this build, lintian finds no error, it holds
# every file where Linux hosts and desktops look, its dependencies are to be had here, and what it
# unpacks works: the host test loads its VST3 bundle, its renderer renders the demo and its
# standalone opens a window.
# package-test.sh BUILD_DIR SCRATCH_DIR HOST_TEST_EXE
set -euo pipefail
build="$1" scratch="$2" host_test="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo_root="$(cd "$here/../.." && pwd)"

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

rm -rf "$scratch"
mkdir -p "$scratch"
deb="$("$repo_root/packaging/linux/make-deb.sh" "$build" "$scratch")"
echo "packed $deb ($(du -h "$deb" | cut -f1))"

lintian --fail-on error "$deb" || fail "lintian reports errors"

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
expected=(
    usr/lib/vst3/Nolvar.vst3/Contents/x86_64-linux/Nolvar.so
    usr/lib/lv2/Nolvar.lv2/manifest.ttl
    usr/lib/lv2/Nolvar.lv2/libNolvar.so
    usr/share/man/man1/nolvar.1.gz
    usr/bin/nolvar
    usr/bin/nolvar-render
    usr/bin/nolvar-fit
    usr/bin/nolvar-perform
    usr/share/applications/nolvar.desktop
    usr/share/icons/hicolor/48x48/apps/nolvar.png
    usr/share/icons/hicolor/256x256/apps/nolvar.png
    usr/share/man/man1/nolvar-render.1.gz
    usr/share/man/man1/nolvar-fit.1.gz
    usr/share/man/man1/nolvar-perform.1.gz
    usr/share/nolvar/tunings/werckmeister-iii.scl
    usr/share/doc/nolvar/copyright
    usr/share/doc/nolvar/changelog.gz
    usr/share/doc/nolvar/guide.html
)
for file in "${expected[@]}"; do
    [[ -f "$root/$file" ]] || fail "not in the package: /$file"
done
zcat "$root/usr/share/man/man1/nolvar-render.1.gz" | grep -q -- 'timbre' ||
    fail "the manual page of nolvar-render lacks its options"

pictures="$(grep -o 'src="data:image/png' "$root/usr/share/doc/nolvar/guide.html" | wc -l)"
((pictures == 3)) || fail "the guide holds $pictures pictures, not its 3"

depends="$(dpkg-deb -f "$deb" Depends)"
echo "depends: $depends"
apt-get satisfy --simulate "$depends" > /dev/null || fail "its dependencies cannot be satisfied here"

NOLVAR_TEST_VST3_BUNDLE="$root/usr/lib/vst3/Nolvar.vst3" "$host_test" \
    --gtest_filter='VstHost.BundleDescribesTheInstrument:VstHost.ParametersBusesAndState' ||
    fail "the packaged VST3 bundle does not load in the host test"

"$root/usr/bin/nolvar-render" --demo --output "$scratch/demo.wav" || fail "the packaged renderer failed"
python3 - "$scratch/demo.wav" <<'PY' || fail "the packaged renderer's demo is not sound"
import array, math, sys, wave
with wave.open(sys.argv[1]) as w:
    assert w.getsampwidth() == 3 and w.getnframes() > w.getframerate(), "too short or not 24-bit"
    raw = w.readframes(w.getnframes())
samples = [int.from_bytes(raw[i:i + 3], "little", signed=True) for i in range(0, len(raw), 3 * 97)]
peak = max(abs(s) for s in samples) / 2**23
print(f"demo peak {20 * math.log10(peak):.1f} dBFS")
assert -40 < 20 * math.log10(peak) <= 0
PY

"$repo_root/tests/standalone-snapshot.sh" "$root/usr/bin/nolvar" "$scratch/standalone-linux.png" ||
    fail "the packaged standalone did not open its window"

if ((failures > 0)); then
    echo "$failures failed"
    exit 1
fi
echo "the package holds, loads, renders and opens as it should"
