#!/usr/bin/env bash
# Installs what is missing, builds the console (Release) and starts it.
# Arguments are passed to the program, e.g. ./run.sh --serial-port /dev/ttyACM0
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
build="$top/build/release"

"$top/scripts/prepare.sh" "$build" -DCMAKE_BUILD_TYPE=Release

exec "$build/src/app/halvoHub" "$@"
