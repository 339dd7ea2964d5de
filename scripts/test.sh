#!/usr/bin/env bash
# Builds everything once, under AddressSanitizer and UBSan, and runs every test (the fuzz targets
# run their kept corpus as tests there); then, when clang is there, builds the fuzz targets for
# libFuzzer and runs each for a bounded time. Exits non-zero when a build step or a test fails.
# The benchmarks are built (so they keep compiling) but not run.
# Usage: scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
start=$(date +%s)

scripts/install-deps.sh

jobs=$(nproc)
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
      -DKELP_SANITIZE=ON -DKELP_BENCH=ON
cmake --build build-asan -j "$jobs"
echo "build: $(( $(date +%s) - start )) s"
# Many tests spend their time waiting for simulated instruments and peers, not computing: run at
# least four at once, also on a two-core machine.
test_jobs=$(( jobs < 4 ? 4 : jobs ))
ctest --test-dir build-asan --output-on-failure -j "$test_jobs"
echo "build and tests: $(( $(date +%s) - start )) s"

# No process of this build may outlive its tests: each test ends what it starts.
leftovers() {
  for p in /proc/[0-9]*; do
    exe=$(readlink "$p/exe" 2>/dev/null || true)
    case "$exe" in "$root"/build-asan/*|"$root"/build-fuzz/*) echo "${p#/proc/} $exe" ;; esac
  done
}
for _ in $(seq 50); do [ -z "$(leftovers)" ] && break; sleep 0.2; done
if [ -n "$(leftovers)" ]; then
  echo "processes left running by the tests:" >&2
  leftovers >&2
  leftovers | while read -r pid _; do kill -9 "$pid" 2>/dev/null || true; done
  exit 1
fi

# The run command as an operator starts it, without a display: deckscreen reaches the home screen
# and ends, with its hosts, on SIGINT. Its LAN server listens on the port the tests hold through
# this lock file, so another run's tests on this machine wait for it instead of meeting its server.
KELPSTREAM_BUILD=build-asan flock -w 600 /tmp/kelptest-port-61234.lock scripts/run-check.sh

# Fuzz targets, a bounded run each, when clang with libFuzzer is there.
if command -v clang++ >/dev/null 2>&1; then
  # -O1 as libFuzzer advises; line tables only, which keeps the build short.
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
        -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_C_COMPILER=clang -DKELP_FUZZ=ON -DKELP_BENCH=OFF
  cmake --build build-fuzz -j "$jobs" --target fuzzers
  # About 80 s of fuzzing in all, at least 5 s a target.
  targets=(build-fuzz/bin/fuzz_*)
  seconds=$(( 80 / ${#targets[@]} ))
  [ "$seconds" -lt 5 ] && seconds=5
  for f in "${targets[@]}"; do
    [ -x "$f" ] || continue
    name=$(basename "$f")
    corpus="$root/fuzz/corpus/${name#fuzz_}"
    work=$(mktemp -d)
    [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
    echo "fuzzing $name for $seconds s"
    "$f" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 "$work" 2>&1 | tail -3
    rm -rf "$work"
  done
fi
echo "all tests passed in $(( $(date +%s) - start )) s"
