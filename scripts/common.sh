# Shared by the project's scripts: installs what is missing and builds in Release with ccache.
# Source it; do not run it.

repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${NOLVAR_BUILD_DIR:-$repo_root/build}"

# ccache hits across fresh clones in other folders (CI clones anew every run).
export CCACHE_BASEDIR="$repo_root"
export CCACHE_NOHASHDIR=1
# A header changed while a build runs is not cached (ccache's own check, kept): with it off, an
# edit during a build stored objects of the old header under the new one's key, and later builds,
# CI's included, linked classes of two layouts.
export CCACHE_SLOPPINESS=time_macros
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"

jobs="$(nproc 2>/dev/null || echo 2)"

ensure_packages() {
    "$repo_root/scripts/setup" "$@"
}

# clang with libFuzzer and the sanitizer runtimes, and the symbolizer for readable reports.
clang_packages=(clang libclang-rt-14-dev llvm)

configure_and_build() {
    cmake -S "$repo_root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
    cmake --build "$build_dir" --parallel "$jobs"
}

# The Windows build: cross-compiled with MinGW-w64 into build-windows/, run under Wine with a
# prefix of its own (created on first use; about 25 s).
windows_build_dir="${NOLVAR_WINDOWS_BUILD_DIR:-$repo_root/build-windows}"

use_wine_prefix() {
    export WINEPREFIX="$windows_build_dir/wine-prefix"
    export WINEDEBUG="${WINEDEBUG:--all}"
    export WINEDLLOVERRIDES="mscoree,mshtml=" # no Mono or Gecko installer prompts
    if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
        mkdir -p "$WINEPREFIX"
        wine wineboot --init > /dev/null 2>&1 || true
        wineserver -w
    fi
}

configure_and_build_windows() {
    local prefix juce_dir
    prefix="$("$repo_root/scripts/windows-deps" | tail -n 1)"
    juce_dir="$(dirname "$(dpkg -L juce-modules-source | grep '/JUCEConfig.cmake$' | head -n 1)")"
    use_wine_prefix
    cmake -S "$repo_root" -B "$windows_build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$repo_root/cmake/mingw-w64-x86_64.cmake" \
        -DJUCE_DIR="$juce_dir" -DNOLVAR_MINGW_PREFIX="$prefix" "$@"
    cmake --build "$windows_build_dir" --parallel "$jobs"
}
