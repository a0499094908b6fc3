# Shared by the project's scripts: installs what is missing and builds in Release with ccache.
# Source it; do not run it.

repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${NOLVAR_BUILD_DIR:-$repo_root/build}"

# ccache hits across fresh clones in other folders (CI clones anew every run).
export CCACHE_BASEDIR="$repo_root"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime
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
