#!/usr/bin/env bash
# Glass-to-glass latency, side by side: a window that flips between black and white at logged
# times (bench/flip_window) is
#   - streamed by `orvalith-host --headless` and decoded by bench/host_flip_reader (or, with
#     HOST_READER=client, by `orvalith-client stream --flip-log`),
#   - grabbed by `ffmpeg -f x11grab`, encoded with libx264 (ultrafast, zerolatency) and decoded by
#     bench/flip_reader,
# both at the same time, on a private Xvfb with openbox, loopback only. The latency of a flip is
# the time from the flip being drawn to the first decoded picture whose centre shows it.
#
# Two rounds in one run, one host throughout:
#   flips  the whole window flips and nothing else changes in between (small change per frame);
#   full   a page scrolls over the whole window at 72 fps and a centre square flips (full motion).
#
# ffmpeg is given the output rate (-r) as well: x11grab stamps frames in microseconds, and
# libx264's average bit rate control then budgets for a million frames a second and codes every
# P-frame at QP 51 (all skipped), so the flips never show.
#
# With APART=1 each mode runs twice instead, the host alone and then ffmpeg alone: on two cores
# the side-by-side rounds are also a contest for the CPU, which this takes out.
#
# bench/glass_to_glass.sh [SECONDS [WIDTHxHEIGHT [MODES]]]
#   defaults: 30 s per round, 1280x720, "flips full". Needs a Release build in build/ with
#   -DORVALITH_BENCH=ON: orvalith-host, orvalith-client, bench/flip_window, bench/flip_reader,
#   bench/host_flip_reader. The two readers work alike (one thread reads each packet and decodes
#   it at once); orvalith-client adds its session bookkeeping and an I/O thread.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
size=${2:-1280x720}
modes=${3:-flips full}
width=${size%x*} height=${size#*x}
fps=72 bitrate=20M
# PEER_X264_PARAMS (e.g. cabac=1) is passed to the peer's libx264 to compare like for like.
peer_params=${PEER_X264_PARAMS:-}
build=${BUILD_DIR:-build}
host_reader=${HOST_READER:-lean}
apart=${APART:-0}
for tool in orvalith-host orvalith-client bench/flip_window bench/flip_reader bench/host_flip_reader; do
  [[ -x $build/$tool ]] || { echo "missing $build/$tool: build it first" >&2; exit 1; }
done

source bench/bench_lib.sh g2g

# Room for a 1920x1080 client area with its frame, all on screen for x11grab.
start_virtual_desktop 2560 1600
start_sound_server
echo "desktop $DISPLAY, work files in $work" >&2

start_bench_host

# One round: flip window, and ffmpeg and the host's reader at once (who=both) or one of them
# (host, peer); prints the round's figures.
measure() {
  local mode=$1 who=$2 dir="$work/$1-$2"
  mkdir -p "$dir"
  local title="Orvalith flip $mode $$"
  "$build/bench/flip_window" --title "$title" --width "$width" --height "$height" --motion "$mode" \
    --fps $fps --seconds "$seconds" --settle 4 --log "$dir/flips.log" --ready "$dir/origin" &
  local window=$!
  pids+=("$window")
  wait_for test -s "$dir/origin" || { echo "flip window did not appear" >&2; exit 1; }
  local x y
  read -r x y <"$dir/origin"
  echo "round $mode ($who): flip window at $x,$y, ${width}x$height" >&2

  local limit=$((seconds + 20)) peer="" reader="" client=""
  if [[ $who != host ]]; then
    mkfifo "$dir/peer.nut"
    "$build/bench/flip_reader" "$dir/ffmpeg_flips.log" <"$dir/peer.nut" 2>"$dir/flip_reader.log" &
    reader=$!
    pids+=("$reader")
    ffmpeg -hide_banner -loglevel error -nostdin \
      -f x11grab -draw_mouse 0 -framerate $fps -video_size "${width}x$height" -t "$limit" \
      -i "$DISPLAY+$x,$y" -r $fps -fps_mode passthrough \
      -c:v libx264 -preset ultrafast -tune zerolatency -pix_fmt yuv420p -profile:v main \
      ${peer_params:+-x264-params "$peer_params"} \
      -b:v $bitrate -maxrate $bitrate -bufsize 1M -flush_packets 1 -f nut - >"$dir/peer.nut" &
    peer=$!
    pids+=("$peer")
  fi

  if [[ $who != peer ]]; then
    if [[ $host_reader == client ]]; then
      timeout "$limit" "$build/orvalith-client" stream --host 127.0.0.1 --title "$title" \
        --seconds $((seconds + 5)) --no-audio --out "$dir/client" --flip-log "$dir/client_flips.log" \
        >"$dir/client.log" 2>&1 &
    else
      timeout "$limit" "$build/bench/host_flip_reader" --title "$title" --seconds $((seconds + 5)) \
        "$dir/client_flips.log" >"$dir/client.log" 2>&1 &
    fi
    client=$!
    pids+=("$client")
  fi

  # CPU over the flipping seconds, sampled once both consumers run.
  sleep 4
  local host0 peer0=0 window0
  host0=$(cpu_seconds "$host") window0=$(cpu_seconds "$window")
  [[ -z $peer ]] || peer0=$(cpu_seconds "$peer")
  sleep "$seconds"
  local host_cpu peer_cpu=- window_cpu load
  host_cpu=$(percent_of_core "$(cpu_seconds "$host")" "$host0" "$seconds")
  [[ -z $peer ]] || peer_cpu=$(percent_of_core "$(cpu_seconds "$peer")" "$peer0" "$seconds")
  window_cpu=$(percent_of_core "$(cpu_seconds "$window")" "$window0" "$seconds")
  load=$(cut -d' ' -f1-3 /proc/loadavg)

  local client_status=0
  [[ -z $client ]] || wait "$client" || client_status=$?
  wait "$window" 2>/dev/null || true
  if [[ -n $peer ]]; then
    kill -INT "$peer" 2>/dev/null || true
    wait "$peer" 2>/dev/null || true
    wait "$reader" 2>/dev/null || true
  fi

  echo
  echo "== glass to glass, $mode ($who): ${width}x$height, $fps fps, 20 Mbit/s, ${seconds} s of flips, loopback =="
  [[ $who == peer ]] ||
    echo "host reader ($host_reader): exit $client_status; $(grep -E '^video:|^host_flip_reader:|^  (key|other) frames' "$dir/client.log" || true)"
  [[ $who == host ]] || echo "ffmpeg peer: $(cat "$dir/flip_reader.log")"
  echo "CPU over the flips (% of one core): orvalith-host $host_cpu, ffmpeg $peer_cpu, flip window $window_cpu; load average $load"
  python3 - "$dir/flips.log" "$dir/client_flips.log" "$dir/ffmpeg_flips.log" <<'EOF'
import os
import sys

def read(path):
    try:
        with open(path) as f:
            return [(int(t), s) for t, s in (line.split() for line in f if line.strip())]
    except FileNotFoundError:
        return []

flips = read(sys.argv[1])
for name, path in (("orvalith-host + its reader", sys.argv[2]),
                   ("ffmpeg x11grab + libx264", sys.argv[3])):
    if not os.path.exists(path):
        continue
    seen = read(path)
    latencies, missed = [], 0
    for i, (t, state) in enumerate(flips):
        end = flips[i + 1][0] if i + 1 < len(flips) else float("inf")
        hit = next((u for u, s in seen if t <= u < end and s == state), None)
        if hit is None:
            missed += 1
        else:
            latencies.append((hit - t) / 1e6)
    latencies.sort()
    if not latencies:
        print(f"{name}: no flip seen ({len(flips)} drawn)")
        continue
    pick = lambda p: latencies[min(len(latencies) - 1, int(p * (len(latencies) - 1) + 0.5))]
    print(f"{name}: median {pick(0.5):.1f} ms, p90 {pick(0.9):.1f} ms, p99 {pick(0.99):.1f} ms, "
          f"min {latencies[0]:.1f} ms, max {latencies[-1]:.1f} ms "
          f"({len(latencies)} of {len(flips)} flips seen, {missed} missed)")
EOF
}

for mode in $modes; do
  if [[ $apart == 1 ]]; then
    measure "$mode" host
    measure "$mode" peer
  else
    measure "$mode" both
  fi
done
echo
echo "host log lines about the encoder:"
grep -E "cannot keep up|room again|still behind|is behind|Video over" "$work/host.log" | tail -n 8 || true
