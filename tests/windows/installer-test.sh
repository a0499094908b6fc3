#!/usr/bin/env bash
# The installer under Wine: a silent install puts every file where it belongs, the installed
# VST3 bundle loads in the host test, and a silent uninstall removes all of it again.
# installer-test.sh SETUP_EXE HOST_TEST_EXE
set -euo pipefail
setup="$1" host_test="$2"
: "${WINEPREFIX:?the tests run in a Wine prefix of the build}"

# The programs under test start through wine-run, which starts again one that Wine failed to start.
wine_run="$(cd "$(dirname "$0")/../../scripts" && pwd)/wine-run"
drive_c="$WINEPREFIX/drive_c"
program_dir="$drive_c/Program Files/Nolvar"
bundle="$drive_c/Program Files/Common Files/VST3/Nolvar.vst3"
menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Nolvar"
installed=(
    "$program_dir/Nolvar.exe"
    "$program_dir/Nolvar_dev.exe"
    "$program_dir/nolvar-render.exe"
    "$program_dir/nolvar-perform.exe"
    "$program_dir/README.txt"
    "$program_dir/guide.html"
    "$program_dir/tunings/werckmeister-iii.scl"
    "$program_dir/Uninstall.exe"
    "$bundle/Contents/x86_64-win/Nolvar.vst3"
    "$bundle/Contents/Resources/Plugin.ico"
    "$menu/Nolvar.lnk"
    "$menu/Nolvar (developer build).lnk"
    "$menu/Nolvar Player's Guide.lnk"
    "$menu/Uninstall Nolvar.lnk"
)

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

"$wine_run" "$setup" /S # (wine returns when the program ends)
for file in "${installed[@]}"; do
    [[ -f "$file" ]] || fail "not installed: ${file#"$drive_c/"}"
done
wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Nolvar' /v DisplayVersion \
    | tr -d '\r' | grep -q "0.5.0" || fail "the uninstaller is not registered"

NOLVAR_TEST_VST3_BUNDLE='C:\Program Files\Common Files\VST3\Nolvar.vst3' \
    "$wine_run" "$host_test" --gtest_filter='VstHost.BundleDescribesTheInstrument:VstHost.ParametersBusesAndState' \
    || fail "the installed bundle does not load in the host test"
NOLVAR_TEST_INSTALLED_GUIDE='C:\Program Files\Nolvar\guide.html' \
    "$wine_run" "$host_test" --gtest_filter='PlayersGuide.OptionsMenuOpensThePackagesCopy' \
    || fail "the window does not find the installed guide"

# The uninstaller copies itself away, starts the copy and returns at once: wait for the copy.
"$wine_run" "$program_dir/Uninstall.exe" /S
for _ in $(seq 1 120); do
    [[ -e "$program_dir" || -e "$bundle" ]] || break
    sleep 0.5
done
for file in "${installed[@]}"; do
    [[ ! -e "$file" ]] || fail "left behind: ${file#"$drive_c/"}"
done
[[ ! -e "$program_dir" && ! -e "$bundle" && ! -e "$menu" ]] || fail "folders left behind"
if wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Nolvar' > /dev/null 2>&1; then
    fail "the uninstaller's registry key is left behind"
fi

if ((failures > 0)); then
    echo "$failures failed"
    exit 1
fi
echo "installed, loaded and uninstalled cleanly"
