# What the bench scripts share: the test services, a work directory, the processes started in
# the background (ended with the script) and CPU figures from /proc. Source it from the
# repository's root; it sets $work (a fresh directory named after $1) and the array pids.
source scripts/lib/services.sh
work=$(mktemp -d "/tmp/orvalith-$1.XXXXXX")
pids=()
bench_cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  stop_services
}
trap bench_cleanup EXIT

# CPU seconds (user + system) of a process, from /proc.
cpu_seconds() {
  awk -v tck="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); print ($12 + $13) / tck }' "/proc/$1/stat"
}
percent_of_core() {  # CPU-seconds-now CPU-seconds-before seconds
  awk -v a="$1" -v b="$2" -v s="$3" 'BEGIN { printf "%.0f", (a - b) / s * 100 }'
}

# `orvalith-host --headless` from $build (or $HOST_BINARY, to measure another build of the host)
# with default settings (a fresh settings home), once its signaling and video ports listen; sets
# $host.
start_bench_host() {
  mkdir -p "$work/home"
  HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" "${HOST_BINARY:-$build/orvalith-host}" --headless \
    >"$work/host.log" 2>&1 &
  host=$!
  pids+=("$host")
  wait_for sh -c "ss -ltn | grep -q ':9876 ' && ss -ltn | grep -q ':9944 '" ||
    { echo "host did not start" >&2; cat "$work/host.log" >&2; exit 1; }
}
