#!/usr/bin/env bash
# Builds the logger and starts it on its embedded default: the simulated board, with the device's
# volumes in the folder "device" of the working tree (or $KELPSTREAM_DEVICE).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
echo "The logger's programs are not built yet: the component infrastructure is all there is so far." >&2
exit 1
