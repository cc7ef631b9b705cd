#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang, AddressSanitizer + UndefinedBehaviorSanitizer) in
# build-fuzz and runs each for SECONDS (default 60) on a scratch copy of its seed corpus, so that
# new inputs and crash artifacts never touch the committed corpus. Prints each target's executions
# per second and result; exits non-zero on any crash, invariant failure, leak or timeout.
#   scripts/fuzz.sh [SECONDS]
# Keep the scratch directory of a clean run with ORVALITH_FUZZ_KEEP=1 (a failed run always keeps
# it, with the crashing input).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
[[ $seconds =~ ^[0-9]+$ && $seconds -gt 0 ]] || { echo "usage: $0 [SECONDS]" >&2; exit 2; }

# target, its largest input (a datagram, a signaling message or two, a few hundred records) and
# its dictionary in fuzz/, if any.
targets=(
  "message_codec 4096 json_keys.dict"
  "signaling_server 8192 json_keys.dict"
  "discovery_probe 1024"
  "input_event 64"
  "input_record_framer 16384"
  "annex_b 4096"
  "settings_loader 4096 json_keys.dict"
)

# On a shared machine, ORVALITH_BUILD_LOCK names a lock file the build steps take turns on.
locked=()
[[ -n ${ORVALITH_BUILD_LOCK:-} ]] && locked=(flock "$ORVALITH_BUILD_LOCK")

scripts/deps.sh fuzz
"${locked[@]}" cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVALITH_FUZZ=ON -DORVALITH_WERROR=ON -DORVALITH_TESTS=OFF >/dev/null
"${locked[@]}" ninja -C build-fuzz -j2 fuzz_targets

scratch=$(mktemp -d "${TMPDIR:-/tmp}/orvalith-fuzz.XXXXXX")
failed=()
for entry in "${targets[@]}"; do
  read -r name max_len dict <<<"$entry"
  work="$scratch/$name"
  mkdir -p "$work/corpus" "$work/artifacts" "$work/tmp"
  cp fuzz/corpus/"$name"/* "$work/corpus/"
  # Standard error is closed for the target (-close_fd_mask=2): the host logs every message it
  # handles. libFuzzer's and the sanitizers' reports still reach the log.
  options=(-max_total_time="$seconds" -max_len="$max_len" -timeout=10 -close_fd_mask=2
           -print_final_stats=1 -artifact_prefix="$work/artifacts/")
  [[ -n ${dict:-} ]] && options+=(-dict="fuzz/$dict")
  status=0
  # Files a target writes (the settings loader's) stay in the scratch directory too.
  TMPDIR="$work/tmp" build-fuzz/fuzz/fuzz_"$name" "${options[@]}" "$work/corpus" >"$work/log" 2>&1 \
    || status=$?
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log" | head -n 1)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | head -n 1)
  if [[ $status -eq 0 ]] && ! compgen -G "$work/artifacts/*" >/dev/null; then
    printf '%-20s clean   %8s exec/s  %10s runs\n' "$name" "${speed:-?}" "${runs:-?}"
  else
    printf '%-20s FAILED  %8s exec/s  (exit %d)\n' "$name" "${speed:-?}" "$status"
    { grep -E 'ERROR|SUMMARY|invariant failed|Test unit written' "$work/log" || true; } \
      | head -n 10 | sed 's/^/    /'
    failed+=("$name")
  fi
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "Fuzzing found problems in: ${failed[*]} (inputs and logs in $scratch)" >&2
  exit 1
fi
if [[ ${ORVALITH_FUZZ_KEEP:-0} == 1 ]]; then
  echo "Corpora and logs kept in $scratch"
else
  rm -rf "$scratch"
fi
