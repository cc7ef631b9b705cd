#!/usr/bin/env bash
# What the viewer adds: the time from a video packet's arrival to its picture on screen, as
# `orvalith-client view` measures it. The viewer runs on an Xvfb of its own and shows a
# full-motion window (bench/flip_window --motion full: a page scrolls over the whole window at
# 72 fps) that `orvalith-host --headless` streams from the test desktop, for SECONDS at each
# size, then prints its report (median and p99) and the CPU it used. The viewer's window takes the
# picture's size, scaled down to fit its 1600x1000 desktop (1920x1080 shows at 1440x810).
#
# bench/viewer_latency.sh [SECONDS [SIZES [MOTION]]]
#   defaults: 20 s, "1280x720 1920x1080", full (or flips: the whole window flips between black
#   and white a few times a second, nothing else changes). Needs a Release build in build/ with
#   -DORVALITH_BENCH=ON (orvalith-host, orvalith-client, bench/flip_window).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
sizes=${2:-1280x720 1920x1080}
motion=${3:-full}
build=${BUILD_DIR:-build}
for tool in orvalith-host orvalith-client bench/flip_window; do
  [[ -x $build/$tool ]] || { echo "missing $build/$tool: build it first" >&2; exit 1; }
done

source bench/bench_lib.sh viewer

start_virtual_desktop 2560 1600
start_sound_server
# The viewer's desktop: a second X server.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" \
  >"$work/viewer-xvfb.log" 2>&1 &
pids+=($!)
read -r -t 10 viewer_display <"$work/display" || { echo "viewer Xvfb did not start" >&2; exit 1; }
echo "host desktop $DISPLAY, viewer desktop :$viewer_display, work files in $work" >&2

start_bench_host

for size in $sizes; do
  width=${size%x*} height=${size#*x}
  title="Orvalith viewer bench $size $$"
  "$build/bench/flip_window" --title "$title" --width "$width" --height "$height" --motion "$motion" \
    --fps 72 --seconds $((seconds + 10)) --settle 1 --log "$work/flips-$size.log" \
    --ready "$work/origin-$size" &
  window=$!
  pids+=("$window")
  wait_for test -s "$work/origin-$size" || { echo "flip window did not appear" >&2; exit 1; }
  DISPLAY=":$viewer_display" SDL_AUDIODRIVER=dummy "$build/orvalith-client" view \
    --host 127.0.0.1 --title "$title" --no-audio >"$work/viewer-$size.log" 2>&1 &
  viewer=$!
  pids+=("$viewer")
  sleep 3
  kill -0 "$viewer" 2>/dev/null || { echo "viewer ended early:" >&2; cat "$work/viewer-$size.log" >&2; exit 1; }
  viewer0=$(cpu_seconds "$viewer") host0=$(cpu_seconds "$host")
  sleep "$seconds"
  viewer_cpu=$(percent_of_core "$(cpu_seconds "$viewer")" "$viewer0" "$seconds")
  host_cpu=$(percent_of_core "$(cpu_seconds "$host")" "$host0" "$seconds")
  # SIGTERM: background jobs start with SIGINT ignored, and SDL turns SIGTERM into a quit.
  kill -TERM "$viewer"
  wait "$viewer" || true
  kill "$window" 2>/dev/null || true
  wait "$window" 2>/dev/null || true
  echo "== viewer, $size $motion, 72 fps, ${seconds} s, $(grep -o "SDL's .* renderer" "$work/viewer-$size.log" || true): $(grep 'pictures shown' "$work/viewer-$size.log" || echo 'no report')"
  echo "   CPU (% of one core): viewer $viewer_cpu, host $host_cpu; load average $(cut -d' ' -f1-3 /proc/loadavg)"
done
