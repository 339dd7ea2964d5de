#!/usr/bin/env bash
# Checks the run command as an operator uses it, without a display: scripts/run.sh builds, installs
# and starts deckscreen on a fresh device folder, which must reach the home screen; then it reports
# the time from start to the home screen with each component's share, and the resident memory of all
# the logger's processes, and stops deckscreen with SIGINT, which must end it and its host programs.
# No component may have found a file of the system folder missing. Every wait is bounded; no process
# is left behind.
#   KELPSTREAM_BUILD  build folder (default ./build); the check uses its own temporary device folder
# Usage: scripts/run-check.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${KELPSTREAM_BUILD:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
export KELPSTREAM_BUILD="$build"

device=$(mktemp -d /tmp/kelp-run-check-XXXXXX)
out="$device.out"
pid=""

# The logger's processes on the check's device folder: programs of the build started with it.
logger_pids() {
  for p in /proc/[0-9]*; do
    exe=$(readlink "$p/exe" 2>/dev/null || true)
    case "$exe" in "$build"/bin/*) ;; *) continue ;; esac
    # grep reads the whole list (no -q): tr never writes into a closed pipe, whose SIGPIPE would
    # fail the pipeline under pipefail although the line matched.
    if tr '\0' '\n' < "$p/environ" 2>/dev/null | grep -xF "KELPSTREAM_DEVICE=$device" > /dev/null; then echo "${p#/proc/}"; fi
  done
}

cleanup() {
  local left
  left=$(logger_pids)
  if [ -n "$left" ]; then
    echo "run-check: ending leftover processes: $left" >&2
    for p in $left; do kill -9 "$p" 2>/dev/null || true; done
  fi
  rm -rf "$device" "$out"
}
trap cleanup EXIT

# Build and install first (may take long on a fresh tree), outside the timed part.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM KELPSTREAM_DEVICE="$device" setsid scripts/run.sh > "$out" 2>&1 &
pid=$!

ok=0
for _ in $(seq 6000); do  # up to 20 minutes, the build included
  if grep -q "home screen shown" "$out"; then ok=1; break; fi
  if ! kill -0 "$pid" 2>/dev/null; then break; fi
  sleep 0.2
done
if [ "$ok" -ne 1 ]; then
  echo "run-check: deckscreen did not reach the home screen" >&2
  tail -40 "$out" >&2
  kill -INT "$pid" 2>/dev/null || true
  exit 1
fi

# Start-up time and each component's share (from one "Initializing" line to the next step's line).
grep -E '^\[ *[0-9]+ ms\]' "$out" | sed -e 's/^\[ *\([0-9]*\) ms\] /\1 /' > "$device.lines" || true
awk '
  { t = $1; $1 = ""; text = substr($0, 2) }
  /line 0: Initializing [A-Za-z ]*$/ && /line 0: Initializing (Layout|Time|Config|Storage|Sensor|Group|Communication|Modem|Network|System)/ {
    if (name != "") shares = shares sprintf("  %-40s %6d ms\n", name, t - since)
    name = text; sub(/^line 0: Initializing /, "", name); since = t; next
  }
  /line 0: Recovering Recorder/ { if (name != "") shares = shares sprintf("  %-40s %6d ms\n", name, t - since); name = "" ; rec = t }
  /home screen shown/ { home = t }
  END {
    printf "run-check: home screen %d ms after deckscreen started\n", home
    printf "%s", shares
    if (rec != "") printf "  %-40s %6d ms\n", "recovery and user interface", home - rec
  }' "$device.lines"
rm -f "$device.lines"

# Resident memory of the logger's processes.
total=0
for p in $(logger_pids); do
  kb=$(awk '/^VmRSS:/ { print $2 }' "/proc/$p/status" 2>/dev/null || echo 0)
  name=$(cat "/proc/$p/comm" 2>/dev/null || echo "?")
  printf '  %-16s %8d kB\n' "$name" "${kb:-0}"
  total=$((total + ${kb:-0}))
done
echo "run-check: resident memory of the logger's processes: $((total / 1024)) MB"

# Ctrl-C: deckscreen ends, and so do the hosts it started.
kill -INT "$pid"
code=0
for _ in $(seq 300); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
if kill -0 "$pid" 2>/dev/null; then
  echo "run-check: deckscreen did not end on SIGINT" >&2
  exit 1
fi
wait "$pid" || code=$?
if [ "$code" -ne 0 ]; then
  echo "run-check: deckscreen ended with $code" >&2
  tail -20 "$out" >&2
  exit 1
fi
for _ in $(seq 150); do
  [ -z "$(logger_pids)" ] && break
  sleep 0.2
done
if [ -n "$(logger_pids)" ]; then
  echo "run-check: host programs still run after deckscreen ended:" >&2
  for p in $(logger_pids); do echo "  $p $(cat "/proc/$p/comm" 2>/dev/null)" >&2; done
  exit 1
fi
# Every file a component reads from the device's system folder was installed with the programs:
# none is missing on this fresh device folder.
missing=$(grep -a "Failed to read file" "$device/SD Card/Logs/ErrorLog.txt" || true)
if [ -n "$missing" ]; then
  echo "run-check: a component found a system file missing:" >&2
  echo "$missing" >&2
  exit 1
fi
echo "run-check: passed"
