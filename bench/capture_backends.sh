#!/usr/bin/env bash
# The host's video path (bench/bench_pipeline: capture -> x264 -> packet handed to the socket) on
# both desktop backends in one run, for the same window size: first on a private Xvfb with
# openbox (the X11 backend, a window scrolling a page 72 times a second), then on a private
# headless sway (the wlroots backend, the GTK fixture scrolling stripes on every compositor frame,
# 60 a second), once where it lies on the shared output and once moved to an output of its own.
# All capture at up to 72 fps; every frame changes nearly every pixel.
#
# bench/capture_backends.sh [SECONDS [WIDTHxHEIGHT...]]
#   defaults: 10 s per round, 1280x720 and 1920x1080. Needs a Release build in build/ with
#   -DORVALITH_BENCH=ON (bench/bench_pipeline).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
shift || true
sizes=("$@")
[[ $# -gt 0 ]] || sizes=(1280x720 1920x1080)
build=${BUILD_DIR:-build}
[[ -x $build/bench/bench_pipeline ]] || { echo "missing $build/bench/bench_pipeline" >&2; exit 1; }

source scripts/lib/services.sh

# Room around the X11 window for the pointer to stay off it; sway's output is the window's size.
x11_desktop() { start_virtual_desktop 2560 1600; }
sway_desktop() { start_wayland_desktop "$width" "$height"; }

# One round on a desktop of its own, stopped with the round (the subshell holds its services).
round() {
  local title=$1 desktop=$2
  shift 2
  echo "== $size, $title"
  (
    trap stop_services EXIT
    $desktop
    "$build/bench/bench_pipeline" --seconds "$seconds" --width "$width" --height "$height" "$@"
  )
}

for size in "${sizes[@]}"; do
  width=${size%x*} height=${size#*x}
  round "X11 (Xvfb + openbox)" x11_desktop
  round "wlroots (headless sway, pixman renderer)" sway_desktop --wayland
  round "wlroots, the window on a headless output of its own" sway_desktop --wayland --own-output
done
