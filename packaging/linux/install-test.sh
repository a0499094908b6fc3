#!/usr/bin/env bash
# On a Debian system of its own (scripts/fresh-check's clean root): installs the package through
# apt, checks that the bundles are where hosts look and that the programs run from the PATH, starts
# the standalone on a virtual display, checks that the window opens the installed guide, then purges the package and checks that none of its files
# is left behind.
# install-test.sh DEB
set -euo pipefail
deb="$(realpath "$1")"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo_root="$(cd "$here/../.." && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

DEBIAN_FRONTEND=noninteractive apt-get install -y "$deb"
for file in /usr/lib/vst3/Nolvar.vst3/Contents/x86_64-linux/Nolvar.so /usr/lib/lv2/Nolvar.lv2/manifest.ttl \
    /usr/share/applications/nolvar.desktop /usr/share/icons/hicolor/256x256/apps/nolvar.png \
    /usr/share/doc/nolvar/guide.html; do
    [[ -f "$file" ]] || fail "not installed: $file"
done
for program in nolvar nolvar-render nolvar-fit nolvar-perform; do
    [[ "$(command -v "$program")" == "/usr/bin/$program" ]] || fail "$program is not on the PATH"
done
nolvar-render --demo --output "$scratch/demo.wav" || fail "nolvar-render does not render the demo"
nolvar-fit --help | grep -q -- "--output" || fail "nolvar-fit does not run"
xvfb-run --auto-servernum --server-args="-screen 0 1920x1080x24" \
    "$repo_root/tests/standalone-snapshot.sh" /usr/bin/nolvar "$scratch/standalone.png" ||
    fail "the standalone did not open its window"
# The window's Options menu opens the installed guide (the test suite's build, when there is one).
if [[ -x "$repo_root/build/tests/nolvar_tests" ]]; then
    NOLVAR_TEST_INSTALLED_GUIDE=/usr/share/doc/nolvar/guide.html xvfb-run --auto-servernum \
        "$repo_root/build/tests/nolvar_tests" --gtest_filter='PlayersGuide.OptionsMenuOpensThePackagesCopy' ||
        fail "the window does not open the installed guide"
fi

mapfile -t files < <(dpkg -L nolvar | while read -r path; do [[ -f "$path" ]] && echo "$path"; done)
echo "${#files[@]} files installed"
DEBIAN_FRONTEND=noninteractive apt-get purge -y nolvar
for file in "${files[@]}"; do
    [[ ! -e "$file" ]] || fail "left behind: $file"
done
for folder in /usr/lib/vst3/Nolvar.vst3 /usr/lib/lv2/Nolvar.lv2 /usr/share/nolvar /usr/share/doc/nolvar; do
    [[ ! -e "$folder" ]] || fail "left behind: $folder"
done
if dpkg-query -W -f='${Status}' nolvar 2> /dev/null | grep -q installed; then
    fail "dpkg still lists nolvar"
fi

if ((failures > 0)); then
    echo "$failures failed"
    exit 1
fi
echo "installed through apt, played and purged without a trace"
