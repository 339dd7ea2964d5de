#!/usr/bin/env bash
# Builds the logger and starts it on its embedded default: the simulated board, with the device's
# volumes in the folder "device" of the working tree (or $KELPSTREAM_DEVICE). Registers the host
# programs and the component libraries in the device folder and copies the system files into its
# "Windows" volume, then runs the touch-screen program deckscreen in the foreground: a real window
# when a display is there ($DISPLAY or $WAYLAND_DISPLAY), the offscreen platform otherwise. Its
# start-up lines are printed as they are shown; Ctrl-C (or SIGTERM) ends it and the host programs it
# started. When the board's watchdog expires, deckscreen is started again, as the board restarts.
#   KELPSTREAM_DEVICE  device folder (default ./device)
#   KELPSTREAM_BUILD   build folder to use (default ./build, configured RelWithDebInfo when new)
#   KELPSTREAM_SNAPSHOT  where SIGUSR1 writes a PNG of the screen (default <device>/deckscreen.png)
# Usage: scripts/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh

build=${KELPSTREAM_BUILD:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELP_BENCH=OFF
fi
cmake --build "$build" -j "$(nproc)" --target logger

export KELPSTREAM_DEVICE=${KELPSTREAM_DEVICE:-$root/device}
case "$KELPSTREAM_DEVICE" in /*) ;; *) KELPSTREAM_DEVICE="$root/$KELPSTREAM_DEVICE" ;; esac
mkdir -p "$KELPSTREAM_DEVICE"

# The device's system folder "Windows" (names on the device match without regard to case).
windows=$(find "$KELPSTREAM_DEVICE" -mindepth 1 -maxdepth 1 -type d -iname windows -print -quit)
if [ -z "$windows" ]; then
  windows="$KELPSTREAM_DEVICE/Windows"
  mkdir -p "$windows"
fi

# Installation: each host program registers its class, kelpreg registers the component libraries,
# and the system files the components read are copied into the system folder (replaced whole, so a
# reader never meets half a file).
libraries=()
while read -r kind name; do
  case "$kind" in
    host) "$build/bin/$name" /RegServer ;;
    unhost) "$build/bin/$name" /UnregServer > /dev/null 2>&1 || true ;;
    library) libraries+=("\\Windows\\$name.dll") ;;
    file)
      target="$windows/$(basename "$name")"
      if ! cmp -s "$name" "$target"; then
        cp "$name" "$target.new"
        mv -f "$target.new" "$target"
      fi ;;
  esac
done < "$build/logger-install.txt"
if [ ${#libraries[@]} -gt 0 ]; then
  "$build/bin/kelpreg" "${libraries[@]}"
fi

# deckscreen is the board's program: when the board's watchdog expires, the board restarts, and
# deckscreen (with its hosts) ends and starts again in the same process, whose start-up reads the
# reason the watchdog left.
export KELPSTREAM_BOARD_RESTART=1
exec "$build/bin/deckscreen"
