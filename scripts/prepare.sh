#!/usr/bin/env bash
# Shared set-up of run.sh and test.sh: installs what the build needs on a
# Debian 12 machine (apt and npm), then configures and builds one build tree.
#
#   scripts/prepare.sh <build-dir> <cmake options...>
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$1; shift

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

packages=(
    cmake ninja-build g++ pkg-config git ccache
    qt6-base-dev qt6-serialport-dev qt6-webengine-dev qt6-webchannel-dev
    qt6-declarative-dev qt6-tools-dev qt6-l10n-tools qt6-tools-dev-tools
    libgl1-mesa-dev fonts-wqy-microhei
    libmodbus-dev mbpoll xvfb iproute2 util-linux
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
# Node.js may come from elsewhere than Debian; only install Debian's when none is there.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    missing+=(nodejs npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
    echo "== Installing: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Browser-side libraries compiled into the program (see package-lock.json).
if [ -f "$top/package.json" ]; then
    stamp="$top/node_modules/.package-lock.json"
    if [ ! -f "$stamp" ] || [ "$top/package-lock.json" -nt "$stamp" ]; then
        echo "== npm ci"
        (cd "$top" && npm ci --no-audit --no-fund)
    fi
fi

# HALVO_JOBS caps the build's parallel jobs (default: every core).
jobs=${HALVO_JOBS:-$(nproc 2>/dev/null || echo 2)}
# Paths under the source tree count as relative, so that ccache hits across
# checkouts of the same sources.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$top}"
cmake -S "$top" -B "$build_dir" -G Ninja "$@"
cmake --build "$build_dir" --parallel "$jobs"
