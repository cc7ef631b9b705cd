#!/usr/bin/env bash
# Latency and bit rate of a full-motion window over a link that weakens and recovers: the host
# (`orvalith-host --headless`, default settings but for approval: 20 Mbit/s, adaptive bit rate)
# streams bench/flip_window --motion full (a page scrolling over the whole window at 72 fps, a
# centre square flipping between black and white at logged times) to bench/host_flip_reader in a
# second network namespace, over a veth pair whose host end is shaped with tc (tbf) mid-stream.
#
# Each round, one per weak rate:
#   unshaped  SECONDS;
#   cut       the link limited to RATE Mbit/s for 3 + SECONDS s (figures from 3 s after the cut);
#   freed     the limit removed for 4 + SECONDS s (figures from 4 s after freeing).
# For each stretch it prints the flips shown, the time from a flip being drawn to the first decoded
# picture that shows it (median and p99), the time from each frame's capture to its packet's
# arrival (from the packets' steady-clock timestamps) and the video bit rate that arrived.
#
# bench/link.sh [SECONDS [RATES]]
#   defaults: 10 s per stretch, rates "6 3" (Mbit/s). Runs as root (or wherever unshare -rn
#   works) in network namespaces of its own, made by tests/approval/in_network_namespace.sh: the
#   host and the desktop at 10.77.0.1 (veth orv-host), the reader at 10.77.0.2. Needs a Release
#   build in build/ with -DORVALITH_BENCH=ON: orvalith-host, bench/flip_window,
#   bench/host_flip_reader. It loads both cores: run it alone. HOST_BINARY=PATH measures another
#   build of orvalith-host with the same tools (e.g. the one before a change).
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -z ${ORVALITH_TEST_PEER_NETNS:-} ]]; then
  exec tests/approval/in_network_namespace.sh "$0" "$@"
fi
seconds=${1:-10}
rates=${2:-6 3}
width=1280 height=720 fps=72
build=${BUILD_DIR:-build}
for tool in orvalith-host bench/flip_window bench/host_flip_reader; do
  [[ -x $build/$tool ]] || { echo "missing $build/$tool: build it first" >&2; exit 1; }
done
command -v tc >/dev/null || { echo "tc (iproute2) is missing" >&2; exit 1; }

source bench/bench_lib.sh link
# Whatever happens, the link is left unshaped (the namespace goes with the script anyway).
trap 'tc qdisc del dev orv-host root 2>/dev/null || true; bench_cleanup' EXIT

start_virtual_desktop 1600 1000
start_sound_server
echo "desktop $DISPLAY, work files in $work" >&2
# The reader is a device on the network: served without asking.
mkdir -p "$work/home/.config/orvalith-host"
echo '{"requireApproval":false}' >"$work/home/.config/orvalith-host/settings.json"
start_bench_host

now_ns() { date +%s%N; }

round() {
  local rate=$1 dir="$work/round-$1"
  mkdir -p "$dir"
  local title="Orvalith link $rate $$" settle=4
  local cut_for=$((3 + seconds)) free_for=$((4 + seconds))
  local total=$((seconds + cut_for + free_for))
  "$build/bench/flip_window" --title "$title" --width $width --height $height --motion full \
    --fps $fps --seconds "$total" --settle $settle --log "$dir/flips.log" --ready "$dir/origin" &
  local window=$!
  pids+=("$window")
  wait_for test -s "$dir/origin" || { echo "flip window did not appear" >&2; exit 1; }
  local ready
  ready=$(now_ns)
  nsenter --net="$ORVALITH_TEST_PEER_NETNS" timeout $((total + settle + 20)) \
    "$build/bench/host_flip_reader" --host 10.77.0.1 --title "$title" \
    --seconds $((total + settle + 1)) --packets "$dir/packets.log" "$dir/reader_flips.log" \
    >"$dir/reader.log" 2>&1 &
  local reader=$!
  pids+=("$reader")

  # Flipping starts `settle` seconds after the window appeared.
  sleep $settle
  local start cut freed end
  start=$(now_ns)
  sleep "$seconds"
  tc qdisc replace dev orv-host root tbf rate "${rate}mbit" burst 32kb latency 1000ms
  cut=$(now_ns)
  sleep "$cut_for"
  tc qdisc del dev orv-host root
  freed=$(now_ns)
  sleep "$free_for"
  end=$(now_ns)
  local status=0
  wait "$reader" || status=$?
  wait "$window" 2>/dev/null || true
  {
    echo "unshaped $start $cut"
    echo "cut,_first_3_s $cut $((cut + 3000000000))"
    echo "cut,_from_3_s $((cut + 3000000000)) $freed"
    echo "freed,_first_4_s $freed $((freed + 4000000000))"
    echo "freed,_from_4_s $((freed + 4000000000)) $end"
  } >"$dir/stretches"

  echo
  echo "== link cut to $rate Mbit/s: ${width}x$height full motion, $fps fps, 20 Mbit/s target; $seconds s measured per stretch; load average $(cut -d' ' -f1-3 /proc/loadavg) =="
  echo "reader: exit $status; $(grep -E '^host_flip_reader:' "$dir/reader.log" || tail -n 2 "$dir/reader.log")"
  python3 - "$dir" <<'EOF'
import sys

d = sys.argv[1]

def rows(name):
    try:
        with open(f"{d}/{name}") as f:
            return [line.split() for line in f if line.strip()]
    except FileNotFoundError:
        return []

flips = [(int(t), s) for t, s in rows("flips.log")]
seen = [(int(t), s) for t, s in rows("reader_flips.log")]
packets = [(int(t), int(b), float(ms)) for t, b, ms, _ in rows("packets.log")]

def pick(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(p * (len(values) - 1) + 0.5))] if values else float("nan")

print(f"{'stretch':<18} {'flips shown':>12} {'change to decoded ms':>22} "
      f"{'capture to arrival ms':>22} {'video Mbit/s':>13}")
print(f"{'':<18} {'':>12} {'median / p99':>22} {'median / p99':>22}")
for name, begin, end in rows("stretches"):
    begin, end = int(begin), int(end)
    latencies, drawn = [], 0
    for i, (t, state) in enumerate(flips):
        if not begin <= t < end:
            continue
        drawn += 1
        until = flips[i + 1][0] if i + 1 < len(flips) else float("inf")
        hit = next((u for u, s in seen if t <= u < until and s == state), None)
        if hit is not None:
            latencies.append((hit - t) / 1e6)
    inside = [(b, ms) for t, b, ms in packets if begin <= t < end]
    rate = sum(b for b, _ in inside) * 8 / ((end - begin) / 1e9) / 1e6
    delays = [ms for _, ms in inside]
    print(f"{name.replace('_', ' '):<18} {f'{len(latencies)} / {drawn}':>12} "
          f"{f'{pick(latencies, 0.5):.1f} / {pick(latencies, 0.99):.1f}':>22} "
          f"{f'{pick(delays, 0.5):.1f} / {pick(delays, 0.99):.1f}':>22} {rate:>13.2f}")
EOF
}

for rate in $rates; do round "$rate"; done
echo
echo "host log lines about the link:"
grep -E "Video to .* (lowered|raised|is back)|not keeping up|resumes with a key frame|cannot keep up" \
  "$work/host.log" | tail -n 20 || true
