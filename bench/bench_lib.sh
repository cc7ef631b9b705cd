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
