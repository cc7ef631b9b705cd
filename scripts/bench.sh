#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them (all, or those whose name is given).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVALITH_BENCH=ON -DORVALITH_TESTS=OFF \
  >/dev/null
ninja -C build -j2

# Capture, pipeline, audio and routing measure a real desktop and sound server: without $DISPLAY
# they get the embedded virtual ones that the tests use.
if [[ -z ${DISPLAY:-} ]]; then
  source scripts/lib/services.sh
  trap stop_services EXIT
  start_virtual_desktop
  start_sound_server
fi
# The flip_* programs there are glass_to_glass.sh's tools, not benchmarks.
for bench in build/bench/bench_*; do
  [[ -x $bench && -f $bench ]] || continue
  if [[ $# -gt 0 ]] && ! printf '%s\n' "$@" | grep -qx "$(basename "$bench")"; then continue; fi
  echo "== $(basename "$bench")"
  "$bench"
done
