#!/usr/bin/env bash
# Every Windows binary imports only DLLs that Windows 10 itself ships: the C++ runtime, libgcc,
# winpthreads and every library are linked in statically.
# check-imports.sh BINARY...
set -euo pipefail

# System DLLs of Windows 10. msvcrt.dll is Windows' own C runtime, which MinGW uses.
allowed=(
    advapi32 bcrypt cfgmgr32 comctl32 comdlg32 crypt32 d2d1 dwmapi dwrite dxgi gdi32 imm32 iphlpapi
    kernel32 msvcrt netapi32 ole32 oleaut32 opengl32 rpcrt4 setupapi shell32 shlwapi user32 version
    winhttp wininet winmm ws2_32 wsock32
)
is_allowed() {
    local dll="${1%.dll}" name
    [[ "$dll" == api-ms-win-* ]] && return 0
    for name in "${allowed[@]}"; do
        [[ "$dll" == "$name" ]] && return 0
    done
    return 1
}

failures=0
for binary in "$@"; do
    dlls="$(x86_64-w64-mingw32-objdump -p "$binary" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)"
    if [[ -z "$dlls" ]]; then
        echo "FAILED: no import table read from $binary"
        failures=$((failures + 1))
        continue
    fi
    for dll in $dlls; do
        if ! is_allowed "$dll"; then
            echo "FAILED: $(basename "$binary") imports $dll, which Windows does not ship"
            failures=$((failures + 1))
        fi
    done
    echo "$(basename "$binary"): $(echo $dlls)"
done
exit $((failures > 0))
