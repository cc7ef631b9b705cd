#!/usr/bin/env bash
# Glass-to-glass latency, side by side in one run: a window whose whole client area flips between
# black and white at logged times (bench/flip_window) is
#   - streamed by `orvalith-host --headless` and decoded by `orvalith-client stream --flip-log`,
#   - grabbed by `ffmpeg -f x11grab`, encoded with libx264 (ultrafast, zerolatency) and decoded by
#     bench/flip_reader,
# both at the same time, on a private Xvfb with openbox, loopback only. The latency of a flip is
# the time from the flip being drawn to the first decoded picture whose centre shows it.
#
# ffmpeg is given the output rate (-r) as well: x11grab stamps frames in microseconds, and
# libx264's average bit rate control then budgets for a million frames a second and codes every
# P-frame at QP 51 (all skipped), so the flips never show.
#
# bench/glass_to_glass.sh [SECONDS]   (default 30; needs a Release build in build/ with
# -DORVALITH_BENCH=ON: orvalith-host, orvalith-client, bench/flip_window, bench/flip_reader)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
width=1280 height=720 fps=72 bitrate=20M
build=${BUILD_DIR:-build}
for tool in orvalith-host orvalith-client bench/flip_window bench/flip_reader; do
  [[ -x $build/$tool ]] || { echo "missing $build/$tool: build it first" >&2; exit 1; }
done

source scripts/lib/services.sh
work=$(mktemp -d /tmp/orvalith-g2g.XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  stop_services
}
trap cleanup EXIT

start_virtual_desktop 1920 1080
start_sound_server
echo "desktop $DISPLAY, work files in $work" >&2

# CPU seconds (user + system) of a process, from /proc.
cpu_seconds() {
  awk -v tck="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); print ($12 + $13) / tck }' "/proc/$1/stat"
}

# The host with default settings (72 fps, 20 Mbit/s, no sharpening): a fresh settings home.
mkdir -p "$work/home"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" "$build/orvalith-host" --headless \
  >"$work/host.log" 2>&1 &
host=$!
pids+=("$host")
wait_for sh -c "ss -ltn | grep -q ':9876 ' && ss -ltn | grep -q ':9944 '" ||
  { echo "host did not start" >&2; cat "$work/host.log" >&2; exit 1; }

title="Orvalith flip $$"
"$build/bench/flip_window" --title "$title" --width $width --height $height \
  --seconds "$seconds" --settle 4 --log "$work/flips.log" --ready "$work/origin" &
pids+=($!)
wait_for test -s "$work/origin" || { echo "flip window did not appear" >&2; exit 1; }
read -r x y <"$work/origin"
echo "flip window at $x,$y, ${width}x$height" >&2

limit=$((seconds + 20))
mkfifo "$work/peer.nut"
"$build/bench/flip_reader" "$work/ffmpeg_flips.log" <"$work/peer.nut" 2>"$work/flip_reader.log" &
reader=$!
pids+=("$reader")
ffmpeg -hide_banner -loglevel error -nostdin \
  -f x11grab -draw_mouse 0 -framerate $fps -video_size ${width}x$height -t "$limit" \
  -i "$DISPLAY+$x,$y" -r $fps -fps_mode passthrough \
  -c:v libx264 -preset ultrafast -tune zerolatency -pix_fmt yuv420p -profile:v main \
  -b:v $bitrate -maxrate $bitrate -bufsize 1M -flush_packets 1 -f nut - >"$work/peer.nut" &
ffmpeg_pid=$!
pids+=("$ffmpeg_pid")

timeout "$limit" "$build/orvalith-client" stream --host 127.0.0.1 --title "$title" \
  --seconds $((seconds + 5)) --no-audio --out "$work/client" --flip-log "$work/client_flips.log" \
  >"$work/client.log" 2>&1 &
client=$!
pids+=("$client")

# CPU over the flipping seconds, sampled once both consumers run.
sleep 4
host_cpu0=$(cpu_seconds "$host")
ffmpeg_cpu0=$(cpu_seconds "$ffmpeg_pid")
sleep "$seconds"
host_cpu=$(awk -v a="$(cpu_seconds "$host")" -v b="$host_cpu0" -v s="$seconds" 'BEGIN { printf "%.0f", (a - b) / s * 100 }')
ffmpeg_cpu=$(awk -v a="$(cpu_seconds "$ffmpeg_pid")" -v b="$ffmpeg_cpu0" -v s="$seconds" 'BEGIN { printf "%.0f", (a - b) / s * 100 }')
load=$(cut -d' ' -f1-3 /proc/loadavg)

client_status=0
wait "$client" || client_status=$?
kill -INT "$ffmpeg_pid" 2>/dev/null || true
wait "$ffmpeg_pid" 2>/dev/null || true
wait "$reader" 2>/dev/null || true

echo
echo "== glass to glass: ${width}x$height, $fps fps, 20 Mbit/s, ${seconds} s of flips, loopback =="
echo "client: exit $client_status; $(grep -E '^video:' "$work/client.log" || true)"
echo "ffmpeg peer: $(cat "$work/flip_reader.log")"
echo "CPU over the flips: orvalith-host $host_cpu% of one core, ffmpeg $ffmpeg_cpu%; load average $load"
python3 - "$work/flips.log" "$work/client_flips.log" "$work/ffmpeg_flips.log" <<'EOF'
import sys

def read(path):
    try:
        with open(path) as f:
            return [(int(t), s) for t, s in (line.split() for line in f if line.strip())]
    except FileNotFoundError:
        return []

flips = read(sys.argv[1])
for name, path in (("orvalith-host + orvalith-client", sys.argv[2]),
                   ("ffmpeg x11grab + libx264", sys.argv[3])):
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
    print(f"{name}: median {pick(0.5):.1f} ms, p99 {pick(0.99):.1f} ms, "
          f"min {latencies[0]:.1f} ms, max {latencies[-1]:.1f} ms "
          f"({len(latencies)} of {len(flips)} flips seen, {missed} missed)")
EOF
