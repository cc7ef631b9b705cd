#!/usr/bin/env bash
# Soak run: orvalith-host --headless serves two ever-changing windows and a tone on a private
# desktop while orvalith-client streams both windows with audio, ending its session and opening a
# new one every minute. Every 10 s the host's resident memory, open descriptors and threads are
# sampled. At the end soak_tool.py reports the samples, the video and audio continuity of each
# connection and the warnings and errors the host logged (summary.txt in the output directory).
#
# bench/soak/soak.sh [--minutes N] [--reconnect S] [--sample S] [--warmup S] [--out DIR]
#                    [--build DIR] [--keep-media] [--malloc-stats]
#   --minutes    length of the run (default 10)
#   --reconnect  seconds per client session (default 60)
#   --sample     seconds between samples (default 10)
#   --warmup     samples before this many seconds are left out of the flatness figures (default 60)
#   --out        output directory (default /tmp/orvalith-soak-<time>)
#   --build      where orvalith-host and orvalith-client are (default build/, a Release build);
#                they are copied into DIR/bin and run from there, so rebuilds cannot touch them
#   --keep-media keep each connection's video.h264, video-2.h264 and audio.wav
#   --malloc-stats  have gdb call malloc_stats() in the host while no client is connected: before
#                the first session, after the first and after the last (the allocator's bytes in
#                use against the bytes it holds, to tell retained free memory from live growth),
#                and at the end malloc_trim(0), with the resident memory before and after
#
# Runs in a network namespace of its own (it re-executes itself under `unshare -n`, so it needs
# root): the host's fixed ports never meet another program's. Not part of the test suite.
# On a machine busy with other work, run it under `nice -n -10`: the audio server drops its oldest
# packets when more than 200 ms of them wait, so a host or client starved that long shows as an
# audio sequence gap that says nothing about the host itself.
set -euo pipefail
# The whole script is one group, read before it runs: editing the file meanwhile cannot change a
# run under way.
{
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

minutes=10 reconnect=60 sample=10 warmup=60 keep_media=0 malloc_stats=0
out="/tmp/orvalith-soak-$(date +%Y%m%d-%H%M%S)"
build="$root/build"
while (($#)); do
  case $1 in
    --minutes) minutes=$2; shift 2 ;;
    --reconnect) reconnect=$2; shift 2 ;;
    --sample) sample=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --keep-media) keep_media=1; shift ;;
    --malloc-stats) malloc_stats=1; shift ;;
    *) echo "soak.sh: unknown argument $1 (see the comment at the top)" >&2; exit 2 ;;
  esac
done
for n in "$minutes" "$reconnect" "$sample" "$warmup"; do
  [[ $n =~ ^[0-9]+$ ]] || { echo "soak.sh: $n is not a whole number of minutes or seconds" >&2; exit 2; }
done
((reconnect >= 10)) || { echo "soak.sh: --reconnect needs at least 10 s" >&2; exit 2; }

if [[ -z ${ORVALITH_SOAK_NETNS:-} ]]; then
  exec unshare -n env ORVALITH_SOAK_NETNS=1 "$0" --minutes "$minutes" --reconnect "$reconnect" \
    --sample "$sample" --warmup "$warmup" --out "$out" --build "$build" \
    $( ((keep_media)) && echo --keep-media) $( ((malloc_stats)) && echo --malloc-stats)
fi
ip link set lo up

mkdir -p "$out/bin"
for tool in orvalith-host orvalith-client; do
  [[ -x $build/$tool ]] || { echo "soak.sh: missing $build/$tool: build it first" >&2; exit 1; }
  cp "$build/$tool" "$out/bin/"
done
git -C "$root" log -1 --format='commit %H %s' >"$out/version.txt" 2>/dev/null || true
git -C "$root" status --short -- src tools >>"$out/version.txt" 2>/dev/null || true

source "$root/scripts/lib/services.sh"
host_pid="" sampler_pid="" client_pid=""
cleanup() {
  local pid
  for pid in $client_pid $sampler_pid; do kill "$pid" 2>/dev/null || true; done
  if [[ -n $host_pid ]] && kill -0 "$host_pid" 2>/dev/null; then
    kill -TERM "$host_pid" 2>/dev/null || true
    # A bounded wait for the host's orderly shutdown, then the hard way.
    for _ in $(seq 1 100); do kill -0 "$host_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$host_pid" 2>/dev/null || true
  fi
  for pid in $client_pid $sampler_pid $host_pid; do wait "$pid" 2>/dev/null || true; done
  stop_services
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start_virtual_desktop 1280 720
start_sound_server
# Two windows that never stop changing: a clock redrawn every second and a moving test pattern.
xclock -update 1 -geometry 400x400+40+40 -title soak-clock >"$out/xclock.log" 2>&1 &
service_pids+=($!)
SDL_AUDIODRIVER=dummy ffplay -loglevel error -an -f lavfi -i "testsrc=size=480x360:rate=15" \
  -window_title soak-pattern -left 500 -top 40 >"$out/ffplay.log" 2>&1 &
service_pids+=($!)
# Something to hear: a quiet 440 Hz tone on the desktop's default sink.
ffmpeg -loglevel error -re -f lavfi -i "sine=frequency=440:sample_rate=48000" -af volume=0.3 \
  -ac 2 -f s16le - 2>"$out/tone.log" |
  pacat --raw --format=s16le --rate=48000 --channels=2 2>>"$out/tone.log" &
service_pids+=($!)
wait_for xdotool search --name '^soak-clock$'
wait_for xdotool search --name '^soak-pattern$'

# The host with default settings: a fresh settings home.
mkdir -p "$out/home"
HOME="$out/home" XDG_CONFIG_HOME="$out/home/.config" "$out/bin/orvalith-host" --headless \
  >"$out/host.log" 2>&1 &
host_pid=$!
wait_for grep -q "All servers started successfully" "$out/host.log" ||
  { echo "soak.sh: the host did not start:" >&2; tail -20 "$out/host.log" >&2; exit 1; }

# Stops the host for a moment (the reason to call it only while no client is connected); the
# statistics go to the host's standard error, that is host.log.
host_malloc_stats() {
  ((malloc_stats)) || return 0
  echo "soak: malloc_stats ($1)" >>"$out/malloc-stats.txt"
  timeout 60 gdb -p "$host_pid" -batch -ex 'call (void)malloc_stats()' >/dev/null 2>&1 ||
    echo "soak: gdb could not call malloc_stats" >&2
  sleep 0.5
  awk '/^Total \(incl. mmap\):/ { getline a; getline b; last = a " " b } END { print last }' \
    "$out/host.log" >>"$out/malloc-stats.txt"
  [[ ${2:-} == trim ]] || return 0
  # What the allocator holds but does not use goes back to the system: the resident memory that
  # remains is what the host really keeps.
  local before after
  before=$(awk '/^VmRSS:/ { print $2 }' "/proc/$host_pid/status")
  timeout 60 gdb -p "$host_pid" -batch -ex 'call (int)malloc_trim(0)' >/dev/null 2>&1 ||
    echo "soak: gdb could not call malloc_trim" >&2
  after=$(awk '/^VmRSS:/ { print $2 }' "/proc/$host_pid/status")
  echo "malloc_trim(0): resident memory $before kB -> $after kB" >>"$out/malloc-stats.txt"
}
host_malloc_stats "before the first session"

start=$(date +%s)
end=$((start + minutes * 60))
# Its last sample falls at the end, after the last session has closed.
python3 "$here/soak_tool.py" sample --pid "$host_pid" --every "$sample" --until "$((end + 2))" \
  --out "$out/samples.csv" --smaps "$out" &
sampler_pid=$!
echo "soak: $minutes min, a new client session every $reconnect s, samples every $sample s;" \
  "desktop $DISPLAY, output in $out" >&2

# One client session per slot of $reconnect seconds; it streams for all but a few seconds of it,
# which leave room for connecting, stopping and the next slot's start. The first slot begins a
# few seconds in and the last ends before the end, so the first and the last samples see the
# host with no client.
echo "connection,start_unix,end_unix,status" >"$out/connections.csv"
lead=5
slots=$(((minutes * 60 - lead + reconnect - 1) / reconnect))
for ((i = 1; i <= slots; i++)); do
  slot_start=$((start + lead + (i - 1) * reconnect))
  now=$(date +%s)
  ((slot_start > now)) && sleep $((slot_start - now))
  kill -0 "$host_pid" 2>/dev/null || { echo "soak: the host is gone" >&2; break; }
  seconds=$((reconnect - 4))
  ((slot_start + reconnect > end)) && seconds=$((end - slot_start - 4))
  ((seconds >= 5)) || break
  mkdir -p "$out/conn-$i"
  began=$(date +%s.%N)
  status=0
  "$out/bin/orvalith-client" stream --title soak-clock --title soak-pattern --seconds "$seconds" \
    --out "$out/conn-$i" >"$out/conn-$i/client.txt" 2>&1 &
  client_pid=$!
  wait "$client_pid" || status=$?
  client_pid=""
  echo "$i,$began,$(date +%s.%N),$status" >>"$out/connections.csv"
  ((keep_media)) || rm -f "$out/conn-$i"/*.h264 "$out/conn-$i/audio.wav"
  ((i == 1)) && host_malloc_stats "after the first session"
  echo "soak: connection $i/$slots: exit $status, $(grep -c '^video: .*sequence gaps 0' \
    "$out/conn-$i/client.txt") clean video streams, $(grep '^audio:' "$out/conn-$i/client.txt" |
    cut -d, -f1,4,5)" >&2
done

# The sampler ends by itself after its sample at the end; then the host stops the orderly way.
wait "$sampler_pid" || echo "soak: the sampler ended early (see above)" >&2
sampler_pid=""
host_malloc_stats "after the last session" trim
kill -TERM "$host_pid"
host_status=0
for _ in $(seq 1 150); do kill -0 "$host_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$host_pid" 2>/dev/null; then
  echo "soak: the host did not stop within 15 s of SIGTERM" >&2
  kill -KILL "$host_pid" 2>/dev/null || true
fi
wait "$host_pid" || host_status=$?
host_pid=""
echo "host exit status after SIGTERM: $host_status" | tee "$out/host-exit.txt" >&2

python3 "$here/soak_tool.py" report "$out" --warmup "$warmup"
exit
}
