#!/usr/bin/env bash
# Installs what is missing, builds everything with the tests and runs the whole
# suite headless inside a private network namespace: nothing leaves this machine,
# and the discovery broadcast reaches loopback only.
# Extra arguments go to ctest, e.g. ./test.sh -L unit   or   ./test.sh -R Frames
set -euo pipefail
#
# HALVO_SANITIZE=1 builds and runs the suite with AddressSanitizer and
# UndefinedBehaviorSanitizer in a build tree of its own (build/asan).
top=$(cd "$(dirname "$0")" && pwd)
if [ "${HALVO_SANITIZE:-0}" = 1 ]; then
    build="$top/build/asan"
    sanitize=-DHALVO_SANITIZE=ON
    # The web engine (Chromium inside libQt6WebEngineCore) deletes some of its
    # objects through a base of another size; that check cannot be limited to
    # one library, so it is off for the whole run.
    export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:new_delete_type_mismatch=0}"
    export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$top/scripts/lsan.supp:print_suppressions=0}"
    export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
else
    build="$top/build/test"
    sanitize=-DHALVO_SANITIZE=OFF
fi

"$top/scripts/prepare.sh" "$build" -DCMAKE_BUILD_TYPE=Release \
    -DHALVO_BUILD_TESTS=ON -DHALVO_BUILD_BENCH=ON "$sanitize"

# Everything a test writes stays inside the build tree.
scratch="$build/test-home"
rm -rf "$scratch"
mkdir -p "$scratch/runtime" "$scratch/cache" "$scratch/config" "$scratch/data"
chmod 700 "$scratch/runtime"
export HOME="$scratch"
export XDG_RUNTIME_DIR="$scratch/runtime"
export XDG_CACHE_HOME="$scratch/cache"
export XDG_CONFIG_HOME="$scratch/config"
export XDG_DATA_HOME="$scratch/data"
export QT_QPA_PLATFORM=offscreen
export QTWEBENGINE_DISABLE_SANDBOX=1

jobs=${HALVO_JOBS:-$(nproc 2>/dev/null || echo 2)}
ctest_cmd=(ctest --test-dir "$build" --output-on-failure --no-tests=error --parallel "$jobs" "$@")

# Loopback up, plus a broadcast route so that 255.255.255.255 reaches loopback.
netns_setup='ip link set lo up && ip route add broadcast 255.255.255.255 dev lo table local'

if [ "$(id -u)" -eq 0 ]; then
    exec unshare -n sh -c "$netns_setup && exec \"\$@\"" sh "${ctest_cmd[@]}"
else
    # unshare -n needs root; drop back to this user for the tests themselves.
    exec sudo --preserve-env unshare -n sh -c \
        "$netns_setup && exec setpriv --reuid=$(id -u) --regid=$(id -g) --init-groups \"\$@\"" \
        sh "${ctest_cmd[@]}"
fi
